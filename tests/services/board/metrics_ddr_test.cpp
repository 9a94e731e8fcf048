// The weekly decision metrics: which decisions interrupted, the policy weeks they fall in, the
// Wilson figures of the label windows, commit attribution, the unbound write ledger, label
// sources, canaries, the probe sample and the empty project's whole "ddr" object.
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board_fixture.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/risk_notes.hpp"
#include "services/board/metrics_ddr.hpp"
#include "util/fnv1a.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {
namespace {

using board_fixture::BoardDb;
using board_fixture::Receipt;
namespace q = db::queries;

// Dereferences the parse result unchecked, so callers have to pass valid RFC 3339 text.
std::chrono::system_clock::time_point ddr_instant(std::string_view text) { return *util::time::parse_rfc3339(text); }

// Wednesday; its policy week starts on Monday 2026-03-09.
constexpr std::string_view kDdrNow = "2026-03-11T12:00:00.000Z";

// Adds row writers for the tables the metrics read. They mostly insert by plain SQL into project
// P, so a test can store values such as unreadable justifications exactly as it wants them.
class DdrDb : public BoardDb {
public:
    // Turns a failed computation into an exception, so that tests can use the figures directly. A
    // test that expects an error has to call compute_ddr_metrics itself.
    DdrMetrics compute(std::string_view project = "P", std::string_view now = kDdrNow) {
        auto metrics = held([&](db::Connection& c) { return compute_ddr_metrics(c, project, ddr_instant(now)); });
        if (!metrics) throw std::runtime_error(metrics.error().to_string());
        return *metrics;
    }

    // Receipts written with the default time tie on built_at, so a test that depends on which
    // receipt is newest should pass its own times.
    void receipt_row(const std::string& id, const std::string& task = "t1", const std::string& facts = "[]",
                     const std::string& built_at = "2026-03-01T10:00:00.000Z") {
        Receipt r;
        r.id = id;
        r.task = task;
        r.facts = facts;
        r.built_at = built_at;
        receipt(r);
    }

    // ?3 is bound to both week_start and decided_at, so the stored week start is the decision
    // instant and not its Monday. A test gets the right week here only if the metrics work it out
    // from an instant.
    void ledger(const std::string& receipt_id, const std::string& rung, const std::string& decided_at,
                const std::string& justification = "{}") {
        run("INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, "
            "justification_json) VALUES (?1, 'P', 0.5, ?2, ?3, ?3, ?4)",
            receipt_id, rung, decided_at, justification);
    }

    // The values are passed in placeholder order, not in the order of the parameters: ms_to_tap is
    // ?3 and comes before created_at. An unset optional is stored as null, which the source
    // figures report as "unknown".
    void label(const std::string& hash, const std::string& value, std::optional<std::string> source,
               std::optional<std::string> interrupt_receipt, const std::string& created_at,
               std::optional<std::int64_t> ms_to_tap = std::nullopt) {
        run("INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, ms_to_tap, "
            "provenance_class, created_at, source, interrupt_receipt_id) VALUES (?1, 'P', 't1', '[]', ?2, ?3, "
            "'agent', ?4, ?5, ?6)",
            hash, value, ms_to_tap, created_at, source, interrupt_receipt);
    }

    // The rows point at receipt r0, which a test adds first. tier is the last placeholder although
    // it is the third parameter, so take care when adding a column.
    void canary(const std::string& id, const std::string& kind, const std::string& tier, std::optional<double> zerk_p,
                const std::string& created_at) {
        run("INSERT INTO canary (id, project_id, receipt_id, kind, zerk_p, process_hit, created_at, tier) "
            "VALUES (?1, 'P', 'r0', ?2, ?3, 0, ?4, ?5)",
            id, kind, zerk_p, created_at, tier);
    }
};

// ---- pure pieces ----

TEST(DdrMetricsTest, WhichDecisionsInterrupted) {
    struct Case {
        const char* name;
        q::Rung rung;
        const char* justification;
        bool interrupt;
    };
    // For an alert the stamp decides: with a rules version it interrupts only if scope_notified
    // names a file, and without a readable stamp it counts as an interrupt. A bypass alert counts
    // whatever its justification says; annotate and digest do not, even when files are named.
    const Case cases[] = {
        {"alert stamped, no scope notice", q::Rung::Alert, R"({"rules_version":8})", false},
        {"alert stamped with an empty scope notice", q::Rung::Alert, R"({"rules_version":8,"scope_notified":[]})",
         false},
        {"alert stamped naming files", q::Rung::Alert, R"({"rules_version":8,"scope_notified":["a.rs"]})", true},
        {"alert from before rules versions", q::Rung::Alert, R"({})", true},
        {"alert whose justification is not an object", q::Rung::Alert, "[1]", true},
        {"bypass alert, stamped", q::Rung::BypassAlert, R"({"rules_version":8})", true},
        {"bypass alert, anything", q::Rung::BypassAlert, "not json", true},
        {"annotate naming files", q::Rung::Annotate, R"({"scope_notified":["a.rs"]})", false},
        {"digest unstamped", q::Rung::Digest, "{}", false},
    };
    for (const auto& c : cases) {
        // The text goes through the parser first, so the cases with "[1]" and "not json" also show
        // that an unusable justification does not stop the count.
        EXPECT_EQ(is_interrupt(c.rung, q::parse_justification(c.justification)), c.interrupt) << c.name;
    }
}

TEST(DdrMetricsTest, WilsonFigures) {
    // Builds a window from two counts. Only the counts matter for the figures, so the not_expected
    // labels simply come first.
    auto labels = [](int not_expected, int expected) {
        std::vector<std::string> out(static_cast<std::size_t>(not_expected), "not_expected");
        out.insert(out.end(), static_cast<std::size_t>(expected), "expected");
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        PrecisionStats expected;
    };
    // The bounds fit the Wilson formula with z = 1.96. For 8 of 10: centre 0.8 + 3.8416/20 =
    // 0.99208, margin 1.96 * sqrt(0.016 + 3.8416/400) = 0.31362, both divided by 1.38416, which
    // gives 0.490 and 0.943. With no labels the precision is absent and the interval is the full 0
    // to 1.
    const Case cases[] = {
        {"no labels", {}, {0, 0, std::nullopt, 0.0, 1.0}},
        {"8 of 10", labels(8, 2), {10, 8, 0.8, 0.49015684672072335, 0.9433190520193067}},
        {"1 of 1", labels(1, 0), {1, 1, 1.0, 0.20654329147389294, 1.0}},
        {"0 of 30: the lower bound held at 0", labels(0, 30), {30, 0, 0.0, 0.0, 0.113517091390478}},
        {"not_mine counts as not expected", {"not_mine", "expected"},
         precision_of({"not_expected", "expected"})},
    };
    // The doubles are compared exactly, so even reordering the arithmetic in precision_of can
    // change a last digit and fail here.
    for (const auto& c : cases) EXPECT_EQ(precision_of(c.labels), c.expected) << c.name;
    EXPECT_EQ(precision_of(labels(0, 30)).wilson_lo, 0.0);
    // -0.0 compares equal to 0.0, so the check above cannot see the sign; only signbit can. The
    // sign would show in the written JSON.
    EXPECT_FALSE(std::signbit(precision_of(labels(0, 30)).wilson_lo)) << "written 0.0, never -0.0";
}

TEST(DdrMetricsTest, ContradictedFilesOfOneReceipt) {
    // A fragment that the cases complete with braces. Five entries differ from the stated count of
    // 3, so each result shows whether the text or the evidence list was used.
    const std::string five = R"("evidence":[1,2,3,4,5])";
    struct Case {
        const char* name;
        std::string facts;
        std::int64_t files;
    };
    // The j delimiter is needed because the facts contain a closing bracket followed by a quote,
    // which would end a plain raw string. A readable count in a final "(N files)" wins; a word, a
    // lone sign or an overflowing number falls back to the five evidence entries. In the summed
    // case 3 stated files plus 1 evidence entry make 4, and the text and the number in the array
    // are skipped.
    const Case cases[] = {
        {"stated count wins", R"j([{"fact":"trailer contradicts provenance (3 files)",)j" + five + "}]", 3},
        {"signed count", R"j([{"fact":"trailer contradicts provenance (+3 files)",)j" + five + "}]", 3},
        {"count not a number", R"j([{"fact":"trailer contradicts provenance (three files)",)j" + five + "}]", 5},
        {"sign alone", R"j([{"fact":"trailer contradicts provenance (- files)",)j" + five + "}]", 5},
        {"count overflows", R"j([{"fact":"trailer contradicts provenance (99999999999999999999 files)",)j" + five + "}]",
         5},
        {"no such ending", R"([{"fact":"trailer contradicts provenance for 3 files",)" + five + "}]", 5},
        {"last opening bracket counts",
         R"j([{"fact":"trailer contradicts provenance (a (2 files)",)j" + five + "}]", 2},
        {"evidence not a list", R"([{"fact":"trailer contradicts provenance","evidence":"x"}])", 0},
        {"other facts pass", R"j([{"fact":"trailer agrees (3 files)",)j" + five + "}]", 0},
        {"facts summed", R"j([{"fact":"trailer contradicts provenance (3 files)"},)j"
                         R"({"fact":"trailer contradicts provenance x","evidence":[1]},"text",7])", 4},
        {"fact text not text", R"([{"fact":3,"evidence":[1]}])", 0},
        {"not an array", R"j({"fact":"trailer contradicts provenance (3 files)"})j", 0},
        {"not JSON", "nope", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(contradicted_files_in(c.facts), c.files) << c.name;
}

TEST(DdrMetricsTest, CanaryFlagThreshold) {
    struct Case {
        double ratio;
        double threshold;
    };
    // The threshold is ratio / (1 + ratio), held between 0.5 and 0.9. So 2 gives 2/3 and 1 gives
    // 0.5, while 10 would give 0.909 and is cut to 0.9, and 0.1 would give 0.09 and is raised to
    // 0.5. NaN and infinity end at the strict limit of 0.9.
    const Case cases[] = {
        {2.0, 0.6666666666666666},
        {1.0, 0.5},
        {10.0, 0.9},
        {0.1, 0.5},
        {std::numeric_limits<double>::quiet_NaN(), 0.9},
        {std::numeric_limits<double>::infinity(), 0.9},
    };
    for (const auto& c : cases) EXPECT_EQ(canary_flag_threshold(c.ratio), c.threshold) << c.ratio;
}

TEST(DdrMetricsTest, FourWeeksEndWithTheCurrentOne) {
    const std::vector<std::string> march = {"2026-02-16T00:00:00.000Z", "2026-02-23T00:00:00.000Z",
                                            "2026-03-02T00:00:00.000Z", "2026-03-09T00:00:00.000Z"};
    // The first instant, the middle and the last millisecond of one policy week all have to give
    // the same four Mondays, oldest first.
    for (const char* now : {"2026-03-09T00:00:00.000Z", "2026-03-11T12:00:00.000Z", "2026-03-15T23:59:59.999Z"}) {
        EXPECT_EQ(recent_week_starts(ddr_instant(now)), march) << now;
    }
    // One millisecond before Monday still belongs to the week before, so the whole window moves
    // back by seven days.
    EXPECT_EQ(recent_week_starts(ddr_instant("2026-03-08T23:59:59.999Z"))->back(), "2026-03-02T00:00:00.000Z");
}

// ---- over the database ----

// Every member of an empty project, byte for byte.
TEST(DdrMetricsTest, EmptyProject) {
    DdrDb db;
    const auto text = util::json::write(ddr_metrics_json(db.compute()));
    // Fixes the member order and the empty forms: a ratio without a base is null, not 0, while the
    // Wilson bounds are written as 0.0 and 1.0. Weeks without interrupts are still listed, and ten
    // answered negatives are still needed before a refit.
    EXPECT_EQ(text,
              R"({"interrupts":{"total":0,"weeks":[{"week_start":"2026-02-16T00:00:00.000Z","interrupts":0},)"
              R"({"week_start":"2026-02-23T00:00:00.000Z","interrupts":0},)"
              R"({"week_start":"2026-03-02T00:00:00.000Z","interrupts":0},)"
              R"({"week_start":"2026-03-09T00:00:00.000Z","interrupts":0}]},)"
              R"("re_alert":{"versions":0,"tickets":0,"multiplier":null},)"
              R"("interrupt_precision":{"n":0,"not_expected":0,"precision":null,"wilson_lo":0.0,"wilson_hi":1.0},)"
              R"("bypass_precision":{"bypass_rows":0,"n":0,"not_expected":0,"precision":null,"wilson_lo":0.0,)"
              R"("wilson_hi":1.0},)"
              R"("attribution":{"git_rows":0,"by_class":{},"agent_share_of_attributed":null,"contradicted_files":0,)"
              R"("trailer_ledger_disagreement":null},)"
              R"("unbound_ledger":{"rows":0,"unbound":0,"confirmed_rows":0,"share":null,"by_worktree":[]},)"
              R"("labels":{"total":0,"by_source":{},"with_ms_to_tap":0,"tapped_total":0,"tapped_missing_ms_to_tap":0},)"
              R"("canaries":{"positives_cross":{"made":0,"answered":0,"flagged":0,"tpr":null},)"
              R"("positives_same_dir":{"made":0,"answered":0,"flagged":0,"tpr":null},)"
              R"("negatives":{"made":0,"answered":0,"flagged":0,"fpr":null,"needed_before_refit":10},)"
              R"("same_dir_in_freeze":false},)"
              R"("probe":{"surfaced":0,"answered":0},)"
              R"("rules_version":{"rows":0,"stamped":0,"share":null,"by_version":{}},)"
              R"("ticketless_risk_notices":0,)"
              R"("pending_moves":{"confirmed":0,"dismissed":0,"pending":0}})");
}

TEST(DdrMetricsTest, UnknownProjectFails) {
    DdrDb db;
    // Calls the function without compute(), which would throw and so hide the kind and the text of
    // the error.
    auto metrics = db.held([](db::Connection& c) { return compute_ddr_metrics(c, "nope", ddr_instant(kDdrNow)); });
    ASSERT_FALSE(metrics);
    EXPECT_EQ(metrics.error().payload_text(), "project not found: nope");
    EXPECT_EQ(metrics.error().kind(), AppError::Kind::NotFound);
}

TEST(DdrMetricsTest, InterruptsWeeksReAlertAndRulesVersions) {
    DdrDb db;
    // Four receipts belong to the default ticket t1 and the next two to t2; the re-alert figures
    // depend on this split.
    for (const char* id : {"ra", "rb", "rc", "re"}) db.receipt_row(id);
    db.receipt_row("rd", "t2");
    db.receipt_row("rf", "t2");
    // Not an interrupt: stamped, no files named. Opens the current week.
    db.ledger("ra", "alert", "2026-03-09T00:00:00.000Z", R"({"rules_version":8})");
    // The last instant of the week before.
    db.ledger("rb", "alert", "2026-03-08T23:59:59.999Z", R"({"rules_version":8,"scope_notified":["a.rs"]})");
    db.ledger("rc", "alert", "2026-03-09T00:00:00.000Z", "{}");
    // Five weeks ago: counted, in no listed week.
    db.ledger("rd", "bypass_alert", "2026-02-04T10:00:00.000Z", R"({"rules_version":7})");
    // An annotate row does not interrupt, but its unreadable justification still counts among the
    // unstamped rows.
    db.ledger("re", "annotate", "2026-03-10T10:00:00.000Z", "not json");
    db.ledger("rf", "digest", "2026-03-10T11:00:00.000Z", R"({"rules_version":8})");

    const auto m = db.compute();
    // The three are rb, rc and rd. The weeks below add up to only 2, because rd lies before the
    // first listed week.
    EXPECT_EQ(m.interrupts_total, 3u);
    const std::vector<WeekInterrupts> weeks = {{"2026-02-16T00:00:00.000Z", 0},
                                               {"2026-02-23T00:00:00.000Z", 0},
                                               {"2026-03-02T00:00:00.000Z", 1},
                                               {"2026-03-09T00:00:00.000Z", 1}};
    EXPECT_EQ(m.weeks, weeks);
    // Only interrupting receipts count as versions: rb and rc for t1 and rd for t2, so 3 versions
    // over 2 tickets give 1.5.
    EXPECT_EQ(m.re_alert_versions, 3u);
    EXPECT_EQ(m.re_alert_tickets, 2u);
    EXPECT_EQ(m.re_alert_multiplier, 1.5);
    EXPECT_EQ(m.bypass_rows, 1u);
    EXPECT_EQ(m.rules_version.rows, 6);
    // Stamped are ra, rb and rf with version 8 and rd with version 7. rc has no version and re
    // cannot be read, which makes the two "unstamped" rows; the share is 4 of 6.
    EXPECT_EQ(m.rules_version.stamped, 4);
    EXPECT_EQ(m.rules_version.share, 4.0 / 6.0);
    const std::map<std::string, std::int64_t> versions = {{"7", 1}, {"8", 3}, {"unstamped", 2}};
    EXPECT_EQ(m.rules_version.by_version, versions);
}

TEST(DdrMetricsTest, LabelWindowsAndSources) {
    DdrDb db;
    db.receipt_row("ra");
    db.receipt_row("rb");
    db.ledger("ra", "alert", "2026-03-02T10:00:00.000Z");
    db.ledger("rb", "bypass_alert", "2026-03-02T10:00:00.000Z");
    // 31 labels of the bypass alert: the oldest, the only "not_expected", falls out of the window.
    db.label("old", "not_expected", "verdict", "rb", "2026-03-03T00:00:00.000Z");
    // Thirty labels newer than "old" fill the window exactly. The two-digit seconds keep text
    // order and time order the same.
    for (int i = 0; i < 30; ++i) {
        db.label(fmt::format("b{:02}", i), "expected", "verdict", "rb", fmt::format("2026-03-04T00:00:{:02}.000Z", i));
    }
    // Newer labels of the alert: one without a source (counted), one from the attention list (never).
    db.label("n1", "not_mine", std::nullopt, "ra", "2026-03-05T00:00:00.000Z");
    db.label("n2", "not_expected", "attention", "ra", "2026-03-05T00:00:01.000Z");
    // No interrupting receipt: in the label figures only.
    db.label("s1", "not_expected", "sheet", std::nullopt, "2026-03-05T00:00:02.000Z", 120);

    const auto m = db.compute();
    // All 31 labels of rb would give one not_expected. Zero of 30 shows that the window keeps the
    // newest 30 and drops the oldest.
    EXPECT_EQ(m.bypass_precision, (PrecisionStats{30, 0, 0.0, 0.0, 0.113517091390478}));
    // This window covers the alert and the bypass alert together: n1 is the newest usable label,
    // followed by b29 down to b01, which makes 30. n1 is not_mine and counts as the single
    // not_expected; n2 is passed over for its source.
    EXPECT_EQ(m.interrupt_precision.n, 30u);
    EXPECT_EQ(m.interrupt_precision.not_expected, 1u);
    // The label totals have no window: 31 from verdicts plus n1, n2 and s1 make 34, including
    // those the precision figures leave out.
    EXPECT_EQ(m.labels.total, 34);
    const std::map<std::string, std::int64_t> sources = {{"attention", 1}, {"sheet", 1}, {"unknown", 1}, {"verdict", 31}};
    EXPECT_EQ(m.labels.by_source, sources);
    EXPECT_EQ(m.labels.with_ms_to_tap, 1);
    // s1 has the only tap time, 120 ms. The other tapped label has none and is counted as missing;
    // the many verdict labels without a tap time do not add to that figure.
    EXPECT_EQ(m.labels.tapped_total, 2);
    EXPECT_EQ(m.labels.tapped_missing_ms_to_tap, 1);
}

TEST(DdrMetricsTest, CommitAttribution) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> events;  // (source, provenance class)
        std::int64_t git_rows;
        std::optional<double> agent_share;
        std::optional<double> disagreement;
    };
    // In the mixed case the file_watch row is not a commit, which leaves 5. Agent and agent_shell
    // make 3 and trailer 1, so the share is 3/4; vcs is not in the base. The disagreement is 8
    // contradicted files over those 3 agent commits. With trailers only, the share has a base of 2
    // and is 0, but the disagreement has none and is absent.
    const Case cases[] = {
        {"mixed classes",
         {{"git_commit", "agent"}, {"git_commit", "agent"}, {"git_commit", "agent_shell"}, {"git_commit", "trailer"},
          {"git_commit", "vcs"}, {"file_watch", "agent"}},
         5, 0.75, 8.0 / 3.0},
        {"only trailers", {{"git_commit", "trailer"}, {"git_commit", "trailer"}}, 2, 0.0, std::nullopt},
        {"no commits", {}, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The receipt and event ids repeat in every case, so each case starts from its own
        // database.
        DdrDb db;
        // Only the newest receipt of each task is read.
        db.receipt_row("old", "t1", R"j([{"fact":"trailer contradicts provenance (40 files)"}])j",
                       "2026-03-01T09:00:00.000Z");
        db.receipt_row("new", "t1",
                       R"j([{"fact":"trailer contradicts provenance (3 files)","evidence":[1,2,3,4,5]},)j"
                       R"({"fact":"trailer contradicts provenance","evidence":[1,2,3,4,5]}])");
        db.receipt_row("t2r", "t2", "not json");
        int n = 0;
        for (const auto& [source, klass] : c.events) {
            db.run("INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class) "
                   "VALUES (?1, 'P', ?2, 'file_modify', 'a.rs', ?3)",
                   "e" + std::to_string(n++), source, klass);
        }
        const auto m = db.compute();
        EXPECT_EQ(m.attribution.git_rows, c.git_rows) << c.name;
        // The same in each case, as it comes from receipts and not from commits: the newest t1
        // receipt gives 3 stated files plus 5 evidence entries, the older 40 are not read, and
        // t2's unreadable facts add 0.
        EXPECT_EQ(m.attribution.contradicted_files, 8) << c.name;
        EXPECT_EQ(m.attribution.agent_share_of_attributed, c.agent_share) << c.name;
        EXPECT_EQ(m.attribution.trailer_ledger_disagreement, c.disagreement) << c.name;
    }
}

TEST(DdrMetricsTest, UnboundLedgerByWorktree) {
    DdrDb db;
    int n = 0;
    // n is captured by reference, so each call gets a new id. A missing root or task is stored as
    // null, and confirmed goes into bound_by_confirmation.
    auto write = [&](std::optional<std::string> root, std::optional<std::string> task, std::optional<int> confirmed) {
        db.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, worktree_root, tool, path, kind, "
               "ts, bound_by_confirmation) VALUES (?1, 'P', 's', ?2, ?3, 'Edit', 'a.rs', 'file', "
               "'2026-03-10T10:00:00.000Z', ?4)",
               "w" + std::to_string(n++), task, root, confirmed);
    };
    // Equal counts by root text: "/w/a" before "/w/b".
    for (int i = 0; i < 3; ++i) write("/w/b", "t1", std::nullopt);
    write("/w/a", std::nullopt, std::nullopt);
    write("/w/a", "t1", 1);
    write("/w/a", "t1", 0);
    write(std::nullopt, std::nullopt, std::nullopt);
    write(std::nullopt, "t1", std::nullopt);
    for (char root = 'c'; root <= 'k'; ++root) write(std::string("/w/") + root, "t1", std::nullopt);

    const auto m = db.compute();
    // 3 rows each for /w/a and /w/b, 2 without a root and 9 for c to k make 17.
    EXPECT_EQ(m.unbound_ledger.rows, 17);
    // Two rows have no task. The third is the /w/a row that has a task bound by confirmation, so a
    // confirmed binding still counts as unbound; a confirmation value of 0 or null does not.
    EXPECT_EQ(m.unbound_ledger.unbound, 3);
    EXPECT_EQ(m.unbound_ledger.confirmed_rows, 1);
    EXPECT_EQ(m.unbound_ledger.share, 3.0 / 17.0);
    // At most ten roots are listed, by falling row count and then by root text, with a missing
    // root shown as empty text. /w/j and /w/k are cut off here, yet the totals above still include
    // them.
    const std::vector<q::WorktreeLedgerRow> roots = {
        {"/w/a", 3, 2}, {"/w/b", 3, 0}, {"", 2, 1}, {"/w/c", 1, 0}, {"/w/d", 1, 0},
        {"/w/e", 1, 0}, {"/w/f", 1, 0}, {"/w/g", 1, 0}, {"/w/h", 1, 0}, {"/w/i", 1, 0},
    };
    EXPECT_EQ(m.unbound_ledger.by_worktree, roots);
}

TEST(DdrMetricsTest, Canaries) {
    // The default time lies one day after the reset used below, so a canary without its own time
    // counts as made since the reset, while those dated 1 March do not.
    struct C {
        std::string kind, tier;
        std::optional<double> zerk_p;
        std::string created_at = "2026-03-06T00:00:00.000Z";
    };
    auto many = [](int count, C canary) { return std::vector<C>(static_cast<std::size_t>(count), canary); };
    auto join = [](std::vector<std::vector<C>> parts) {
        std::vector<C> out;
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        const char* name;
        std::vector<C> canaries;
        std::optional<std::string> reset_at;
        DdrMetrics::Canaries expected;
    };
    // The default ratio (2.0; also what a locked build uses) puts the threshold at 2/3.
    const double threshold = 0.6666666666666666;
    // Each group is written as made, answered, flagged and rate; a null zerk_p is made but not
    // answered. In the first case 4 of 5 negatives are answered, and 2/3 and 0.9 are flagged, so
    // the rate is 0.5 and 10 - 4 = 6 are still needed. Twelve answered negatives give 0 and not
    // -2. The freeze needs ten judged same_dir positives since the reset; the older one still
    // counts in the totals, and the last case shows that they need not be flagged.
    const Case cases[] = {
        {"negatives at the threshold are flagged",
         {{"negative", "cross", threshold}, {"negative", "same_dir", 0.9}, {"negative", "cross", 0.1},
          {"negative", "cross", 0.5}, {"negative", "cross", std::nullopt}, {"positive", "cross", 0.7},
          {"positive", "cross", std::nullopt}},
         std::nullopt,
         {{2, 1, 1, 1.0}, {0, 0, 0, std::nullopt}, {5, 4, 2, 0.5}, 6, false}},
        {"twelve answered negatives owe no refit", many(12, {"negative", "cross", 0.1}), std::nullopt,
         {{0, 0, 0, std::nullopt}, {0, 0, 0, std::nullopt}, {12, 12, 0, 0.0}, 0, false}},
        {"ten judged same_dir positives since the reset freeze",
         join({many(10, {"positive", "same_dir", 0.8}), many(1, {"positive", "same_dir", 0.1, "2026-03-01T00:00:00.000Z"})}),
         "2026-03-05T00:00:00.000Z",
         {{0, 0, 0, std::nullopt}, {11, 11, 10, 10.0 / 11.0}, {0, 0, 0, std::nullopt}, 10, true}},
        {"nine since the reset do not",
         join({many(9, {"positive", "same_dir", 0.8}), many(1, {"positive", "same_dir", 0.8, "2026-03-01T00:00:00.000Z"})}),
         "2026-03-05T00:00:00.000Z",
         {{0, 0, 0, std::nullopt}, {10, 10, 10, 1.0}, {0, 0, 0, std::nullopt}, 10, false}},
        {"without a reset every judged one counts", many(10, {"positive", "same_dir", 0.1}), std::nullopt,
         {{0, 0, 0, std::nullopt}, {10, 10, 0, 0.0}, {0, 0, 0, std::nullopt}, 10, true}},
    };
    for (const auto& c : cases) {
        DdrDb db;
        // canary() writes its rows against r0, so this receipt has to exist first.
        db.receipt_row("r0");
        int n = 0;
        for (const auto& canary : c.canaries) {
            db.canary("c" + std::to_string(n++), canary.kind, canary.tier, canary.zerk_p, canary.created_at);
        }
        // Only cases with a reset get a calibration row. The others test a project without one,
        // where all judged canaries count toward the freeze.
        if (c.reset_at) {
            db.run("INSERT INTO policy_calibration (project_id, alpha, beta, updated_at, reset_at) "
                   "VALUES ('P', 1, 1, ?1, ?1)",
                   *c.reset_at);
        }
        const auto m = db.compute();
        EXPECT_EQ(m.canaries.positives_cross, c.expected.positives_cross) << c.name;
        EXPECT_EQ(m.canaries.positives_same_dir, c.expected.positives_same_dir) << c.name;
        EXPECT_EQ(m.canaries.negatives, c.expected.negatives) << c.name;
        EXPECT_EQ(m.canaries.needed_before_refit, c.expected.needed_before_refit) << c.name;
        EXPECT_EQ(m.canaries.same_dir_in_freeze, c.expected.same_dir_in_freeze) << c.name;
    }
}

// Receipt ids in or out of the one-in-twenty sample.
std::vector<std::string> ids_where(bool sampled, std::size_t count) {
    std::vector<std::string> out;
    for (int i = 0; out.size() < count; ++i) {
        std::string id = "p" + std::to_string(i);
        // Repeats the sampling rule of the metrics, hash modulo 20 equal to 0, and compares it
        // with the wanted side, so one loop finds ids in or out of the sample. If the rule changes
        // there, it has to change here too.
        if ((util::fnv1a64(id) % 20 == 0) == sampled) out.push_back(std::move(id));
    }
    return out;
}

TEST(DdrMetricsTest, ProbeSample) {
    DdrDb db;
    // Ids are searched for rather than written out, since only their hash decides whether they are
    // sampled.
    const auto in = ids_where(true, 4);
    const auto out = ids_where(false, 1);
    for (const auto& id : in) db.receipt_row(id);
    db.receipt_row(out[0]);
    db.ledger(in[0], "annotate", "2026-03-10T10:00:00.000Z");  // answered directly
    db.verdict("v1", in[0], "on_plan", "2026-03-10T11:00:00.000Z");
    db.ledger(in[1], "annotate", "2026-03-10T10:00:00.000Z");  // newest verdict carried: surfaced only
    db.verdict("v2", in[1], "on_plan", "2026-03-10T11:00:00.000Z");
    // Written an hour after v2 so that it is the newest verdict of in[1]. A carried verdict is no
    // direct answer, and it hides the direct one before it.
    db.run("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at, carried_from) "
           "VALUES ('v3', ?1, 'on_plan', '2026-03-10T12:00:00.000Z', ?2)",
           in[1], in[0]);
    db.ledger(in[2], "annotate", "2026-03-10T10:00:00.000Z");  // no verdict
    db.ledger(in[3], "digest", "2026-03-10T10:00:00.000Z");    // not annotated
    db.verdict("v4", in[3], "on_plan", "2026-03-10T11:00:00.000Z");
    db.ledger(out[0], "annotate", "2026-03-10T10:00:00.000Z");  // outside the sample
    db.verdict("v5", out[0], "on_plan", "2026-03-10T11:00:00.000Z");

    const auto m = db.compute();
    // Surfaced are in[0], in[1] and in[2], which are both sampled and annotated. Only in[0] has a
    // newest verdict of its own, so one is answered.
    EXPECT_EQ(m.probe_surfaced, 3);
    EXPECT_EQ(m.probe_answered, 1);
}

TEST(DdrMetricsTest, NoticesAndAutomaticMoves) {
    DdrDb db;
    db.receipt_row("r1");
    int n = 0;
    // The user's dismissed move is the one that must not be counted; the agent_justify and
    // same_blob rows are the automatic ones.
    for (const auto& [source, status] : std::vector<std::pair<std::string, std::string>>{
             {"agent_justify", "pending"}, {"same_blob", "pending"}, {"same_blob", "confirmed"}, {"user", "dismissed"}}) {
        // ?1 fills both the id and the path, so the four moves also differ in path.
        db.run("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
               "created_at) VALUES (?1, 'P', 'r1', ?1, 't1', 't2', ?2, ?3, '2026-03-10T10:00:00.000Z')",
               "m" + std::to_string(n++), source, status);
    }
    db.held([](db::Connection& c) {
        EXPECT_TRUE(q::insert_ticketless_notice(c, "n1", "P", "2026-03-10T10:00:00.000Z", true));
        EXPECT_TRUE(q::insert_ticketless_notice(c, "n2", "P", "2026-03-10T10:00:01.000Z", false));
        return 0;
    });
    const auto m = db.compute();
    // Two notices were stored and one is counted; besides id and time they differ only in the last
    // argument, true for n1 and false for n2.
    EXPECT_EQ(m.ticketless_risk_notices, 1);
    // "dismissed" is present with 0 although no automatic move was dismissed, so readers find all
    // three states in the map.
    const std::map<std::string, std::int64_t> moves = {{"confirmed", 1}, {"dismissed", 0}, {"pending", 2}};
    EXPECT_EQ(m.pending_moves, moves);
}

}  // namespace
}  // namespace kestrune::services::board
