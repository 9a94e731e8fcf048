// The receipt metrics: the pure figures over hand-made rows (medians, kappa, time to verdict, the
// 30-day window, the newest row per task, the judgement figures), then the loading and the whole
// document over a real database.
#include <gtest/gtest.h>

#include <limits>

#include "board_fixture.hpp"
#include "services/board/metrics.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {
namespace {

using judgement::AlertKind;
using judgement::QuietReason;
using judgement::ZerkAlertState;

// Short form of a verdict for the case tables; row() expands it into a database verdict. Two
// values are enough for a direct verdict, because `carried` defaults to false.
struct V {
    std::string verdict;
    std::string at;
    bool carried = false;
};

// Builds a row that awaits a verdict unless told otherwise: proposal "review", nothing
// unexplained, one session as evidence, and neither alert_state nor zerk_check set. Tests that
// need something else overwrite those fields afterwards, so changing a default here changes what
// many cases mean.
ReceiptMetricRow row(std::string id, std::string task, std::string built_at, std::vector<V> verdicts = {}) {
    ReceiptMetricRow out;
    out.receipt.id = std::move(id);
    out.receipt.task_id = std::move(task);
    out.receipt.built_at = std::move(built_at);
    out.receipt.proposal = "review";
    out.receipt.unexplained_json = "[]";
    out.receipt.sources_json = R"({"sessions":1})";
    for (const auto& v : verdicts) {
        db::queries::ReceiptVerdict verdict;
        // The size is read before the push, so ids run v0, v1, ... within a row and repeat from
        // row to row.
        verdict.id = "v" + std::to_string(out.verdicts.size());
        // Read from out.receipt.id because the parameter `id` has already been moved from.
        verdict.receipt_id = out.receipt.id;
        verdict.verdict = v.verdict;
        verdict.created_at = v.at;
        // A direct verdict leaves carried_from unset; having a value there is what makes this one
        // carried.
        if (v.carried) verdict.carried_from = "older";
        out.verdicts.push_back(std::move(verdict));
    }
    return out;
}

// The two optionals give the three kinds of check the judgement figures tell apart: a verdict
// counts as checked, an error is tallied under its own text, and neither of them is tallied as
// "pending".
db::queries::ZerkCheck check_row(std::string receipt_id, std::optional<std::string> verdict,
                                 std::optional<std::string> error = std::nullopt) {
    db::queries::ZerkCheck check;
    check.receipt_id = std::move(receipt_id);
    check.verdict = std::move(verdict);
    check.error = std::move(error);
    return check;
}

// Throws on an unreadable time, so a typo in a test's clock fails that test instead of quietly
// moving the window it checks.
Instant metric_instant(std::string_view text) {
    auto parsed = util::time::parse_rfc3339(text);
    if (!parsed) throw std::runtime_error("bad time in test");
    return *parsed;
}

// The inputs are deliberately unsorted where order matters: {3, -4, 1} sorts to -4, 1, 3 and gives
// 1, while an even count gives the mean of the middle two, (10 + 21) / 2 = 15.5. No values gives
// no median rather than 0.
TEST(ReceiptMetricsTest, MedianValue) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::vector<std::int64_t> values;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{7}, 7.0},
        {{21, 10}, 15.5},
        {{3, -4, 1}, 1.0},
        // Added as reals: two of the largest values do not overflow.
        {{kMax, kMax}, static_cast<double>(kMax)},
    };
    // The cases have no names, so a failure prints the number of values to tell them apart.
    for (const auto& c : cases) EXPECT_EQ(median_value(c.values), c.expected) << c.values.size();
}

// Kappa is (observed - chance) / (1 - chance). When both sides use one single value, chance is 1
// and the divisor 0, so the result is empty; a single agreeing pair is the same situation. For the
// -1 case, observed is 0 and chance is (1*1 + 1*1) / 4 = 0.5, giving -0.5 / 0.5. In the last case
// observed and chance are both 0, which is a real 0.0 and not an empty result.
TEST(ReceiptMetricsTest, VerdictKappa) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Pairs pairs;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"one pair", {{"on_plan", "on_plan"}}, std::nullopt},
        {"all the same value: chance agreement 1", {{"on_plan", "on_plan"}, {"on_plan", "on_plan"}}, std::nullopt},
        {"agree on different values", {{"on_plan", "on_plan"}, {"off_plan", "off_plan"}}, 1.0},
        {"disagree throughout", {{"on_plan", "off_plan"}, {"off_plan", "on_plan"}}, -1.0},
        // p_o = 2/3, chance = 2*1 + 1*2 = 4 of 9: (2/3 - 4/9) / (5/9) = 0.4
        {"mixed", {{"on_plan", "on_plan"}, {"on_plan", "off_plan"}, {"off_plan", "off_plan"}},
         (2.0 / 3.0 - 4.0 / 9.0) / (1.0 - 4.0 / 9.0)},
        {"judge never gave the developer's value", {{"fix_spec", "on_plan"}, {"fix_spec", "off_plan"}}, 0.0},
    };
    // EXPECT_EQ compares doubles bit for bit. That is why the mixed case spells out the formula: a
    // literal 0.4 could differ from the computed value in the last bit.
    for (const auto& c : cases) EXPECT_EQ(verdict_kappa(c.pairs), c.expected) << c.name;
}

// The figure is the whole seconds from the build to the first verdict that is neither carried nor
// not_mine. In the passed-over case the verdicts at 1 s and 2 s are skipped and the one at 3 s is
// taken, not the later one at 4 s. A verdict a minute before the build would be -60 and is raised
// to 0; an unreadable time on either side gives no figure.
TEST(ReceiptMetricsTest, TimeToVerdict) {
    const std::string built = "2026-03-01T10:00:00.000Z";
    struct Case {
        const char* name;
        std::string built_at;
        std::vector<V> verdicts;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"no verdict", built, {}, std::nullopt},
        {"ten seconds", built, {{"on_plan", "2026-03-01T10:00:10.000Z"}}, 10},
        {"fraction cut toward zero", built, {{"off_plan", "2026-03-01T10:00:01.999Z"}}, 1},
        {"another offset is the same instant", built, {{"on_plan", "2026-03-01T11:00:05.000+01:00"}}, 5},
        {"before the build gives 0", built, {{"on_plan", "2026-03-01T09:59:00.000Z"}}, 0},
        {"not_mine and carried verdicts are passed over", built,
         {{"not_mine", "2026-03-01T10:00:01.000Z"}, {"on_plan", "2026-03-01T10:00:02.000Z", true},
          {"fix_spec", "2026-03-01T10:00:03.000Z"}, {"on_plan", "2026-03-01T10:00:04.000Z"}},
         3},
        {"only not_mine", built, {{"not_mine", "2026-03-01T10:00:01.000Z"}}, std::nullopt},
        {"verdict time unreadable", built, {{"on_plan", "yesterday"}}, std::nullopt},
        {"build time unreadable", "soon", {{"on_plan", "2026-03-01T10:00:01.000Z"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // row() stores the times as plain text without parsing them, which lets "soon" and
        // "yesterday" reach the function under test.
        const auto r = row("r", "t", c.built_at, c.verdicts);
        EXPECT_EQ(time_to_verdict_seconds(r.receipt.built_at, r.verdicts), c.expected) << c.name;
    }
}

// The alert state is looked at before the proposal. A risk alert awaits even after a verdict,
// whereas scope and deterministic alerts stop awaiting once there is any verdict, a carried
// not_mine included. A quiet row never awaits. With no state at all, the proposal decides:
// "review" awaits and "clean" does not.
TEST(ReceiptMetricsTest, AwaitingVerdict) {
    struct Case {
        const char* name;
        std::optional<ZerkAlertState> state;
        std::vector<V> verdicts;
        std::string proposal;
        bool expected;
    };
    const V given{"on_plan", "2026-03-01T10:00:00.000Z"};
    const Case cases[] = {
        {"risk alert with a verdict", ZerkAlertState::alert_of(AlertKind::Risk), {given}, "review", true},
        {"scope alert with a verdict", ZerkAlertState::alert_of(AlertKind::Scope), {given}, "review", false},
        {"scope alert without", ZerkAlertState::alert_of(AlertKind::Scope), {}, "review", true},
        {"deterministic alert, only a carried not_mine", ZerkAlertState::alert_of(AlertKind::Deterministic),
         {{"not_mine", "2026-03-01T10:00:00.000Z", true}}, "review", false},
        {"quiet", ZerkAlertState::quiet_because(QuietReason::Digest), {}, "review", false},
        {"no state, review", std::nullopt, {}, "review", true},
        {"no state, clean", std::nullopt, {}, "clean", false},
        {"not checked, with a verdict", ZerkAlertState{}, {given}, "review", false},
    };
    for (const auto& c : cases) {
        auto r = row("r", "t", "2026-03-01T09:00:00.000Z", c.verdicts);
        // An unset optional and a default ZerkAlertState{} are different inputs: the first means
        // no state was derived, the second means not checked.
        r.alert_state = c.state;
        r.receipt.proposal = c.proposal;
        EXPECT_EQ(awaiting_verdict(r), c.expected) << c.name;
    }
    // Both fields have to change to make an empty receipt: the proposal must be unattributed, and
    // the one session that row() supplies must go, since a session counts as evidence. Such a row
    // does not await although it has no verdict.
    auto empty = row("r", "t", "2026-03-01T09:00:00.000Z");
    empty.receipt.proposal = "unattributed";
    empty.receipt.sources_json = R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false})";
    EXPECT_FALSE(awaiting_verdict(empty));
}

// Rows go in oldest first and the last row of each task wins. The result follows the positions of
// the winning rows, not the order in which tasks first appear: B starts before C, yet b2 comes
// after c1.
TEST(ReceiptMetricsTest, NewestRowPerTaskKeepsBuildOrder) {
    MetricRows rows;
    rows.push_back(row("a1", "A", "1"));
    rows.push_back(row("b1", "B", "2"));
    rows.push_back(row("a2", "A", "3"));
    rows.push_back(row("c1", "C", "4"));
    rows.push_back(row("b2", "B", "5"));
    std::vector<std::string> ids;
    for (const ReceiptMetricRow& newest : latest_rows_per_task(rows)) ids.push_back(newest.receipt.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a2", "c1", "b2"}));
    EXPECT_TRUE(latest_rows_per_task({}).empty());
}

TEST(ReceiptMetricsTest, VerdictsOfTheLastThirtyDays) {
    // March has 31 days, so 30 days before this instant is 2026-03-02T12:00:00.500Z. The half
    // second puts the bound between r1 and r2, which differ by one millisecond.
    const Instant now = metric_instant("2026-04-01T12:00:00.500Z");
    MetricRows rows;
    rows.push_back(row("r1", "t1", "2026-03-01T00:00:00.000Z", {{"on_plan", "2026-03-02T12:00:00.500Z"}}));  // exactly 30 days
    rows.push_back(row("r2", "t2", "2026-03-01T00:00:00.000Z", {{"off_plan", "2026-03-02T12:00:00.499Z"}}));  // 1 ms too old
    // The window looks at a receipt's newest verdict only. Here that one is carried, so the direct
    // fix_spec of 30 March is not counted in its place, although its time is inside the window.
    rows.push_back(row("r3", "t3", "2026-03-01T00:00:00.000Z",
                       {{"fix_spec", "2026-03-30T00:00:00.000Z"}, {"fix_spec", "2026-03-31T00:00:00.000Z", true}}));
    rows.push_back(row("r4", "t4", "2026-03-30T00:00:00.000Z", {{"not_mine", "2026-03-31T00:00:00.000Z"}}));
    // An unreadable verdict time keeps r5 out of the window but not out of verdicts_total, which
    // does not depend on time.
    rows.push_back(row("r5", "t5", "2026-03-30T00:00:00.000Z", {{"fix_spec", "not a time"}}));
    const ReceiptMetrics metrics = compute_receipt_metrics(rows, now);
    // r1 was built more than 30 days before `now` and still counts, because the window is measured
    // on the verdict's time and not on the build's.
    EXPECT_EQ(metrics.verdicts_30d.on_plan, 1u);
    EXPECT_EQ(metrics.verdicts_30d.off_plan, 0u);
    EXPECT_EQ(metrics.verdicts_30d.fix_spec, 0u) << "a carried newest verdict counts nowhere";
    EXPECT_EQ(metrics.verdicts_30d.not_mine, 1u);
    // r1, r2, r3 and r5 have a direct verdict other than not_mine; r4's not_mine never counts.
    EXPECT_EQ(metrics.verdicts_total, 4u);
    EXPECT_EQ(metrics.gate_threshold, 100);
}

TEST(ReceiptMetricsTest, NewestRowsDecideAwaitingUnexplainedAndJudgement) {
    MetricRows rows;
    // Task t1: three builds; only the last one counts beyond `built`.
    rows.push_back(row("r1", "t1", "2026-03-01T10:00:00.000Z"));
    rows.push_back(row("r2", "t1", "2026-03-01T11:00:00.000Z"));
    rows.push_back(row("r3", "t1", "2026-03-01T12:00:00.000Z", {{"on_plan", "2026-03-01T12:00:21.000Z"}}));
    // The indexes follow the order of the pushes: 0 is r1, 2 is r3, 3 is r4, 4 is r5 and 5 is r6.
    // Inserting a row earlier would shift them all.
    rows[0].receipt.unexplained_json = R"(["x","y","z","w"])";
    rows[2].receipt.unexplained_json = R"(["x","y","z"])";
    rows[2].zerk_check = check_row("r3", "on_plan");
    rows[2].alert_state = ZerkAlertState::quiet_because(QuietReason::HumanVerdict);
    rows.push_back(row("r4", "t2", "2026-03-01T10:00:00.000Z", {{"off_plan", "2026-03-01T10:00:10.000Z"}}));
    // Valid JSON that is not an array counts as 0 unexplained items, just like the unreadable text
    // of r5.
    rows[3].receipt.unexplained_json = R"({"a":1})";
    rows[3].zerk_check = check_row("r4", "on_plan");
    rows[3].alert_state = ZerkAlertState::alert_of(AlertKind::Risk);
    rows.push_back(row("r5", "t3", "2026-03-01T10:00:00.000Z"));
    rows[4].receipt.unexplained_json = "not json";
    rows[4].zerk_check = check_row("r5", std::nullopt, "TRANSPORT");
    rows[4].alert_state = ZerkAlertState::not_checked_because(judgement::NotCheckedReason::Error, "TRANSPORT");
    rows.push_back(row("r6", "t4", "2026-03-01T10:00:00.000Z"));
    // A check with neither verdict nor error, on a row whose alert_state stays unset: it is
    // tallied as "pending" and still awaits by its review proposal.
    rows[5].zerk_check = check_row("r6", std::nullopt);

    const ReceiptMetrics metrics = compute_receipt_metrics(rows, metric_instant("2026-03-02T00:00:00.000Z"));
    EXPECT_EQ(metrics.built, 6u);
    // r4 (risk alert), r5 and r6 (not checked, review, no verdict); r3 is quiet.
    EXPECT_EQ(metrics.awaiting, 3u);
    // Newest rows count 3, 0, 0, 0.
    EXPECT_EQ(metrics.median_unexplained, 0.0);
    // r3 took 21 s and r4 took 10 s; the rows without a verdict add no value, so the median is (10
    // + 21) / 2.
    EXPECT_EQ(metrics.median_time_to_verdict_seconds, 15.5);
    EXPECT_EQ(metrics.verdicts_total, 2u);

    const ZerkMetrics& zerk = metrics.zerk;
    // Only r3 and r4 have a check that reached a verdict; r5 and r6 appear in the not-checked map
    // instead.
    EXPECT_EQ(zerk.zerk_checked, 2u);
    EXPECT_EQ(zerk.zerk_not_checked, (std::map<std::string, std::uint64_t>{{"TRANSPORT", 1}, {"pending", 1}}));
    EXPECT_EQ(zerk.zerk_alerts,
              (std::map<std::string, std::uint64_t>{{"deterministic", 0}, {"risk", 1}, {"scope", 0}, {"spec", 0}}));
    EXPECT_EQ(zerk.zerk_quiet, 1u);
    // The pairs are r3 (on_plan, on_plan) and r4 (on_plan, off_plan). Observed agreement is 1/2
    // and chance is (2*1 + 0*1) / 4 = 1/2, so kappa comes out as exactly 0.
    EXPECT_EQ(zerk.kappa_n, 2u);
    EXPECT_EQ(zerk.kappa, 0.0);
}

// Counts of an empty project are 0, but medians and kappa are empty, so "nothing to measure" stays
// distinct from a measured 0.
TEST(ReceiptMetricsTest, AProjectWithoutReceipts) {
    const ReceiptMetrics metrics = compute_receipt_metrics({}, metric_instant("2026-03-02T00:00:00.000Z"));
    EXPECT_EQ(metrics.built, 0u);
    EXPECT_EQ(metrics.awaiting, 0u);
    EXPECT_FALSE(metrics.median_unexplained);
    EXPECT_FALSE(metrics.median_time_to_verdict_seconds);
    EXPECT_TRUE(metrics.zerk.zerk_not_checked.empty());
    // Three alert kinds are listed even at 0. "risk" is missing here and appears in the map only
    // once a risk alert has been counted.
    EXPECT_EQ(metrics.zerk.zerk_alerts,
              (std::map<std::string, std::uint64_t>{{"deterministic", 0}, {"scope", 0}, {"spec", 0}}));
    EXPECT_FALSE(metrics.zerk.kappa);
}

// Over the real schema: rows joined by receipt, the later of two receipts built at the same instant
// is the newest, alert states are derived, and an unknown project is refused.
TEST(ReceiptMetricsTest, MetricsForReadsTheProject) {
    board_fixture::BoardDb db;
    const auto seed = [&db](std::string id, std::string task, std::string built_at, std::string proposal,
                            std::string unexplained) {
        board_fixture::Receipt receipt;
        receipt.id = std::move(id);
        receipt.task = std::move(task);
        receipt.built_at = std::move(built_at);
        receipt.proposal = std::move(proposal);
        receipt.unexplained = std::move(unexplained);
        db.receipt(receipt);
    };
    // r2 is inserted before r1 with the same build time, so ordering by id would give the opposite
    // result from ordering by insertion.
    seed("r2", "t1", "2026-03-01T10:00:00.000Z", "review", R"(["a"])");
    seed("r1", "t1", "2026-03-01T10:00:00.000Z", "review", R"(["a","b"])");
    seed("r3", "t2", "2026-03-01T09:00:00.000Z", "clean", "[]");
    db.verdict("v1", "r2", "on_plan", "2026-03-01T10:00:30.000Z");
    // r3 gets an unfinished check and r1 gets none, which later separates "pending" from
    // "no_check".
    db.check("r3", std::nullopt, std::nullopt);

    const Instant now = metric_instant("2026-03-05T00:00:00.000Z");
    auto rows = db.held([](db::Connection& connection) { return load_metric_rows(connection, "P"); });
    ASSERT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> order;
    for (const auto& r : *rows) {
        order.push_back(r.receipt.id);
        EXPECT_TRUE(r.alert_state.has_value()) << r.receipt.id;
    }
    // r3 was inserted last but built an hour earlier, so it comes first; the tie between r2 and r1
    // follows insertion.
    EXPECT_EQ(order, (std::vector<std::string>{"r3", "r2", "r1"}));
    EXPECT_EQ((*rows)[1].verdicts.size(), 1u);
    EXPECT_TRUE((*rows)[0].zerk_check.has_value());

    auto metrics = metrics_for(*db.state().db, "P", now);
    ASSERT_TRUE(metrics) << metrics.error().to_string();
    EXPECT_EQ(metrics->built, 3u);
    EXPECT_EQ(metrics->awaiting, 1u) << "r1 (newest of t1, no verdict); r3 is clean";
    EXPECT_EQ(metrics->median_unexplained, 1.0);  // newest rows: r3 0, r1 2
    // The 30 s belong to r2, which r1 has superseded. Time to verdict and the 30-day counts
    // therefore take in older builds too, unlike awaiting and the unexplained median.
    EXPECT_EQ(metrics->median_time_to_verdict_seconds, 30.0);
    EXPECT_EQ(metrics->verdicts_30d.on_plan, 1u);
    EXPECT_EQ(metrics->zerk.zerk_not_checked, (std::map<std::string, std::uint64_t>{{"no_check", 1}, {"pending", 1}}));

    // An unknown project is an error, not the row of zeros that a project without receipts would
    // give.
    auto unknown = metrics_for(*db.state().db, "Q", now);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
}

// File writes of the last 7 days, the bound itself included; shell rows and older writes are out.
TEST(ReceiptMetricsTest, WeeklyLedgerCoverage) {
    board_fixture::BoardDb db;
    db.run("INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, ts, blob_oid) VALUES "
           "('w1', 'P', 'S', 'Edit', 'a.rs', 'file', '2026-03-01T00:00:00.000Z', 'b1'),"   // exactly 7 days
           "('w2', 'P', 'S', 'Edit', 'b.rs', 'file', '2026-03-05T00:00:00.000Z', NULL),"
           "('w3', 'P', 'S', 'Edit', 'c.rs', 'file', '2026-02-28T23:59:59.999Z', 'b3'),"  // 1 ms too old
           "('w4', 'P', 'S', 'Bash', 'd.rs', 'shell', '2026-03-05T00:00:00.000Z', 'b4')");
    auto coverage = db.held([](db::Connection& connection) {
        // Seven days before 8 March is 2026-03-01T00:00:00.000Z, exactly the time of w1.
        return weekly_ledger_coverage(connection, "P", metric_instant("2026-03-08T00:00:00.000Z"));
    });
    ASSERT_TRUE(coverage) << coverage.error().to_string();
    // w1 and w2 are the file writes inside the window, and only w1 has a blob_oid. w4 has one as
    // well but is a shell row, so it enters neither number.
    EXPECT_EQ(coverage->with_oid, 1);
    EXPECT_EQ(coverage->total, 2);
}

}  // namespace
}  // namespace kestrune::services::board
