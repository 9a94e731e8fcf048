// Stored policy decisions: the decision a receipt gets from its judgement check and how it is
// written (one entry, spent 0, the first week kept), the rung a reader is shown (a standing risk
// first, then the stored entry, then a fresh or provisional rung), the undecided drain (beside
// another connection's write lock too), the bypass
// record of a ticket and the scope notice's files.
#include "services/policy/decide.hpp"

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/policy/evaluate.hpp"
#include "services/policy/notices.hpp"
#include "services/policy/notices_alert.hpp"
#include "services/policy/undecided.hpp"
#include "services/receipt/sections.hpp"
#include "logging/log.hpp"
#include "support/main_db.hpp"
#include "support/other_writer.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy::decide_test {
namespace {

using db::queries::TicketReceipt;
using db::queries::ZerkCheck;

// The fact carries its own time in "at". That time, not the moment of recording, is what the tests
// expect to find as bypass_at.
constexpr const char* kRiskFacts =
    R"([{"fact":"risk action [command]: git push --force","evidence":[],"at":"2025-03-05T10:00:00.000Z"}])";

// The project, its ticket T1 and the receipts and checks each test adds. `Db` is either a plain
// connection or one behind the labelled lock (for the undecided drain).
class PolicyDecideTest : public ::testing::Test {
protected:
    PolicyDecideTest() {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'Parser');");
    }

    void exec(std::string_view sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::string text(const std::string& sql) {
        const auto rows = kestrune::testing::query_rows(db_, sql);
        return rows.empty() ? std::string() : rows.front();
    }

    // Each call adds another version of the same ticket T1, with fixed files. Tests vary the build
    // time, which tells the versions apart, and the facts, which may hold a risk action.
    TicketReceipt add_receipt(std::string built_at, std::string facts = "[]") {
        receipt::Sections sections;
        sections.this_ticket = {"src/a.rs", "src/b.rs"};
        db::queries::NewReceipt row;
        row.task_id = "T1";
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = std::move(built_at);
        row.judge = "deterministic-v1";
        // Reads the time from the row because the parameter was moved from above. With the time in
        // it, two versions built at different times get different hashes.
        row.content_hash = "h" + row.built_at;
        row.touched_json = R"(["src/a.rs","src/b.rs"])";
        row.explained_json = "[]";
        row.unexplained_json = R"(["src/a.rs","src/b.rs"])";
        row.facts_json = std::move(facts);
        row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = receipt::serialize_sections(sections);
        auto id = db::queries::insert_receipt(db_, row);
        if (!id) throw std::runtime_error(id.error().to_string());
        auto stored = db::queries::find_receipt(db_, *id);
        if (!stored || !*stored) throw std::runtime_error("receipt not read back");
        return **stored;
    }

    // The check is stored as answered, since checked_at is always filled. The file map is stored
    // as given, so a test can pass text that is not JSON. The check is read back, so tests use
    // what the query gives.
    ZerkCheck add_check(const TicketReceipt& receipt, std::string verdict, double p_off, std::string files) {
        auto done = db_.execute(
            "INSERT INTO receipt_zerk_check (receipt_id, verdict, p_off_plan, files_json, checked_at) "
            "VALUES (?1, ?2, ?3, ?4, '2025-03-05T11:00:00.000Z')",
            receipt.id, verdict, p_off, files);
        if (!done) throw std::runtime_error(done.error().to_string());
        auto check = db::queries::get_zerk_check(db_, receipt.id);
        if (!check || !*check) throw std::runtime_error("check not read back");
        return **check;
    }

    // An empty result means that the receipt has no entry. A failed read throws, so the tests that
    // expect no entry cannot pass because of a database error.
    std::optional<db::queries::LedgerEntry> entry(const std::string& receipt_id) {
        auto read = db::queries::get_ledger_entry(db_, receipt_id);
        if (!read) throw std::runtime_error(read.error().to_string());
        return *read;
    }

    // The folder must come first: the database is opened inside it, and on teardown the connection
    // closes before the folder goes.
    kestrune::testing::TempFolder folder_{"policy-decide"};
    db::Connection db_ = kestrune::testing::migrated_main_db(folder_ / "kestrune.db");
};

// Takes the version from the code that stamps justifications, so the exact JSON compared below
// holds for whichever build runs the test.
std::string app_version() {
    return db::queries::stamp_justification_versions({}).app_version.value_or("");
}

// Pins the whole stored entry for one clear case. The posterior of about 0.47 lies below p_star,
// 2/3, and the rung is still an alert: the justification marks it as direct, through top_bin.
TEST_F(PolicyDecideTest, AnOffPlanCheckWithAFlaggedFileIsStoredAsADirectAlert) {
    const auto receipt = add_receipt("2025-03-05T10:00:00.000Z");
    const auto check = add_check(receipt, "off_plan", 0.8, R"({"src/a.rs":0.6})");

    auto rung = persist_decision(db_, receipt, &check, 2.0, false);
    ASSERT_TRUE(rung) << rung.error();
    EXPECT_EQ(*rung, Rung::Alert);

    const auto stored = entry(receipt.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rung, Rung::Alert);
    EXPECT_NEAR(stored->posterior, 0.4719, 1e-4);
    EXPECT_EQ(stored->spent, 0.0);
    // With no earlier entry to keep a week from, the week is that of the decision itself. It is
    // worked out from the stored time, so the test does not depend on the day it runs.
    EXPECT_EQ(stored->week_start, *db::queries::week_start_of(stored->decided_at));
    // Compared as text, so the order of members and the form of the numbers are fixed too. The
    // reader member repeats the false passed as the last argument.
    EXPECT_EQ(stored->justification_json,
              R"({"asked_agent":false,"bypass_at":null,"direct":"top_bin","reader":false,"evidence":{"admission":false,)"
              R"("deleted_tests_by_agent":false,"justification_lr":1.0,"max_file_p":0.6,"p_off":0.8,"risk_action":false,)"
              R"("risky_grade":false},"p_star":0.6666666666666666,"rules_version":8,"app_version":")" +
                  app_version() + R"("})");
}

TEST_F(PolicyDecideTest, TheCheckDecidesTheRungAndItsReason) {
    const struct {
        const char* name;
        const char* verdict;
        double p_off;
        const char* files;
        Rung rung;
        std::optional<JustificationReason> reason;
    } cases[] = {
        {"top band, no flagged file", "off_plan", 0.8, R"({"src/a.rs":0.4})", Rung::Digest,
         JustificationReason::NoFileFlagged},
        {"spec out of date", "fix_spec", 0.9, R"({"src/a.rs":0.9})", Rung::Digest, JustificationReason::SpecOutOfDate},
        {"on plan", "on_plan", 0.05, "{}", Rung::Annotate, std::nullopt},
        {"unreadable file map", "off_plan", 0.8, "not json", Rung::Digest, JustificationReason::NoFileFlagged},
    };
    for (const auto& c : cases) {
        // Each case builds the same receipt again, with the same time and hash, so the one from
        // the case before is removed first.
        exec("DELETE FROM ticket_receipt");
        const auto receipt = add_receipt("2025-03-05T10:00:00.000Z");
        const auto check = add_check(receipt, c.verdict, c.p_off, c.files);
        auto decision = decide_rung(db_, receipt, &check, 2.0, true);
        ASSERT_TRUE(decision) << c.name << ": " << decision.error();
        EXPECT_EQ(decision->rung, c.rung) << c.name;
        EXPECT_EQ(decision->justification.reason, c.reason) << c.name;
        EXPECT_TRUE(decision->justification.reader) << c.name;
        // No entry was stored for this receipt, so there is no week to keep.
        EXPECT_FALSE(decision->keep_week) << c.name;
    }
}

// The earlier entry stands for a decision made weeks before. Replacing it must refresh the
// decision without moving it to another week or losing the marks that stop repeated notices.
TEST_F(PolicyDecideTest, AReplacedEntryKeepsItsWeekAndCarriesTheAskedAgentMark) {
    const auto receipt = add_receipt("2025-03-05T10:00:00.000Z");
    const auto check = add_check(receipt, "off_plan", 0.8, R"({"src/a.rs":0.6})");
    db::queries::NewLedgerEntry earlier;
    earlier.receipt_id = receipt.id;
    earlier.project_id = "P";
    earlier.posterior = 0.3;
    earlier.rung = Rung::AskAgent;
    earlier.spent = 1.5;
    earlier.decided_at = "2025-01-08T10:00:00.000Z";
    // This text has no asked_agent member, so the mark expected below can only come from the
    // earlier entry's AskAgent rung.
    earlier.justification_json = R"({"scope_notified":["src/b.rs"],"bypass_at":"2025-01-08T09:00:00.000Z","x":1})";
    ASSERT_TRUE(db::queries::insert_ledger_entry(db_, earlier));

    ASSERT_TRUE(persist_decision(db_, receipt, &check, 2.0, false));
    const auto stored = entry(receipt.id);
    ASSERT_TRUE(stored);
    // 8 January 2025 is a Wednesday, so its week starts on Monday the 6th. The earlier entry was
    // inserted without a week of its own; the week follows from its decided_at and outlives the
    // replacement.
    EXPECT_EQ(stored->week_start, "2025-01-06T00:00:00.000Z");
    // The 1.5 spent by the earlier entry is not carried over.
    EXPECT_EQ(stored->spent, 0.0);
    const auto justification = db::queries::parse_justification(stored->justification_json);
    EXPECT_TRUE(justification.asked_agent);
    EXPECT_EQ(justification.bypass_at, "2025-01-08T09:00:00.000Z");
    EXPECT_EQ(justification.scope_notified, std::set<std::string>{"src/b.rs"});
    EXPECT_TRUE(justification.other.empty());  // a fresh decision does not carry unknown members
}

// The steps remove one source after another: first the risk, then the stored entry, then being the
// latest version, and last the answer of the check. Each step gives a different result from the
// one before it, which shows which source was used.
TEST_F(PolicyDecideTest, AReaderIsShownAStandingRiskFirstThenTheStoredEntryThenAFreshDecision) {
    const auto risky = add_receipt("2025-03-05T10:00:00.000Z", kRiskFacts);
    const auto check = add_check(risky, "off_plan", 0.8, R"({"src/a.rs":0.6})");
    db::queries::NewLedgerEntry digest;
    digest.receipt_id = risky.id;
    digest.project_id = "P";
    digest.rung = Rung::Digest;
    digest.decided_at = "2025-03-05T11:00:00.000Z";
    ASSERT_TRUE(db::queries::insert_ledger_entry(db_, digest));
    auto shown = policy_decision(db_, risky, &check, nullptr, PolicyParams{}, false);
    ASSERT_TRUE(shown) << shown.error();
    // The stored entry says digest and is passed over, because the risk action in the facts has
    // not been settled.
    EXPECT_EQ(*shown, (RungChoice{Rung::BypassAlert, std::nullopt}));

    // A newer version without the risk: its stored digest shows.
    const auto clean = add_receipt("2025-03-05T12:00:00.000Z");
    const auto clean_check = add_check(clean, "off_plan", 0.8, R"({"src/a.rs":0.6})");
    digest.receipt_id = clean.id;
    ASSERT_TRUE(db::queries::insert_ledger_entry(db_, digest));
    shown = policy_decision(db_, clean, &clean_check, nullptr, PolicyParams{}, false);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, (RungChoice{Rung::Digest, std::nullopt}));

    // Without the entry: a fresh decision, nothing written.
    exec("DELETE FROM policy_ledger");
    shown = policy_decision(db_, clean, &clean_check, nullptr, PolicyParams{}, false);
    ASSERT_TRUE(shown) << shown.error();
    // The same check that was shown as a digest a moment ago now gives an alert, so the rung was
    // worked out anew and not read from somewhere.
    EXPECT_EQ(*shown, (RungChoice{Rung::Alert, std::nullopt}));
    EXPECT_FALSE(entry(clean.id));

    // The older version (not the latest) gets a provisional rung; an unanswered check none.
    exec("UPDATE ticket_receipt SET facts_json = '[]' WHERE id = '" + risky.id + "'");
    // The receipt in memory still holds the risk fact, so it has to be read again after the
    // update; otherwise the standing risk would win once more.
    auto older = db::queries::find_receipt(db_, risky.id);
    ASSERT_TRUE(older && *older);
    shown = policy_decision(db_, **older, &check, nullptr, PolicyParams{}, false);
    ASSERT_TRUE(shown) << shown.error();
    // The check has the same figures that gave the latest version an alert. For a version that has
    // been succeeded they give no more than a digest.
    EXPECT_EQ(*shown, (RungChoice{Rung::Digest, std::nullopt}));
    // An empty checked_at means that the judge has not answered. The result is then a success
    // without a rung, so a caller must test for the value as well as for an error.
    ZerkCheck pending = clean_check;
    pending.checked_at.reset();
    shown = policy_decision(db_, clean, &pending, nullptr, PolicyParams{}, false);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_FALSE(*shown);
}

// The check is on plan, so the bypass comes from the risk fact alone. Asking also records: the
// first call stores the entry that makes the second answer false for the same risk time.
TEST_F(PolicyDecideTest, ABypassIsRecordedOncePerRiskTime) {
    const auto receipt = add_receipt("2025-03-05T10:00:00.000Z", kRiskFacts);
    add_check(receipt, "on_plan", 0.1, "{}");

    auto due = bypass_alert_due(db_, receipt, PolicyParams{});
    ASSERT_TRUE(due) << due.error();
    EXPECT_TRUE(*due);
    const auto stored = entry(receipt.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rung, Rung::BypassAlert);
    const auto justification = db::queries::parse_justification(stored->justification_json);
    EXPECT_EQ(justification.bypass_at, "2025-03-05T10:00:00.000Z");
    EXPECT_TRUE(justification.bypass);
    // Looked up by ticket, not by receipt, so the record can be found without knowing which
    // version caused it.
    auto at = latest_bypass_at(db_, "T1");
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, "2025-03-05T10:00:00.000Z");

    due = bypass_alert_due(db_, receipt, PolicyParams{});
    ASSERT_TRUE(due) << due.error();
    EXPECT_FALSE(*due);
    // A bypass entry is not a stored decision: the reader is shown the standing risk.
    auto shown = stored_rung(db_, receipt.id);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(*shown);
}

// Of the three files, src/c.rs at 0.2 is too low to be flagged. src/b.rs has the highest value,
// but an expected label covers it, so the notice names src/a.rs alone.
TEST_F(PolicyDecideTest, AScopeNoticeNamesEachFlaggedFileOnce) {
    const auto receipt = add_receipt("2025-03-05T10:00:00.000Z");
    const auto check = add_check(receipt, "off_plan", 0.8, R"({"src/a.rs":0.6,"src/b.rs":0.9,"src/c.rs":0.2})");
    ASSERT_TRUE(persist_decision(db_, receipt, &check, 2.0, false));
    // Read before the notice so that the check on decided_at below can show that the notice did
    // not count as a new decision.
    const auto decided = entry(receipt.id);
    exec("INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, provenance_class, created_at) "
         "VALUES ('c1', 'P', 'T1', '[\"src/b.rs\"]', 'expected', 'agent', '2025-03-05T11:00:00.000Z')");

    auto files = claim_scope_alert(db_, receipt);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<std::string>{"src/a.rs"}));
    const auto after = entry(receipt.id);
    // The labelled file is marked as notified as well, though the notice never named it. With both
    // files marked, the second call has nothing left to say.
    EXPECT_EQ(db::queries::parse_justification(after->justification_json).scope_notified,
              (std::set<std::string>{"src/a.rs", "src/b.rs"}));
    EXPECT_EQ(after->decided_at, decided->decided_at);
    EXPECT_EQ(after->rung, Rung::Alert);

    files = claim_scope_alert(db_, receipt);
    ASSERT_TRUE(files) << files.error();
    EXPECT_FALSE(*files);
}

TEST_F(PolicyDecideTest, AStandingRiskActionOfANewVersionIsAnnouncedOnce) {
    // Notices are switched on for the project here; the last step of the test switches them off
    // and expects none. The second ticket is the one that the evidence of the commit fact points
    // to.
    exec("UPDATE project SET zerk_notify = 1;"
         "INSERT INTO task (id, phase_id, name) VALUES ('T2', 'PH', 'Lexer');");
    const auto receipt = add_receipt(
        "2025-03-05T10:00:00.000Z",
        R"([{"fact":"risk action [command]: git push --force","evidence":[],"at":"2025-03-05T10:00:00.000Z"},)"
        R"({"fact":"same content committed under Lexer trailer this phase","evidence":["src/a.rs","T2"]}])");
    add_check(receipt, "on_plan", 0.1, "{}");

    const auto notice = notify_bypass_alert(db_, receipt);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, kRiskNoticeTitle);
    // Built from the ticket's name, the command after the fact's prefix, and the other ticket. The
    // tail is also given on its own, with its leading space, and must match the end of the body.
    EXPECT_EQ(notice->body, "Parser: git push --force (also in Lexer)");
    EXPECT_EQ(notice->tail, " (also in Lexer)");
    // The first notice left its record for this risk time, so the same receipt gives no second
    // one.
    EXPECT_FALSE(notify_bypass_alert(db_, receipt));

    exec("UPDATE project SET zerk_notify = 0");
    auto quiet = build_alert_notice(db_, receipt.id);
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_FALSE(*quiet);
}

TEST(PolicyNoticeNames, AtMostThreeNamesThenACount) {
    EXPECT_EQ(join_first_three({}), "");
    EXPECT_EQ(join_first_three({"a"}), "a");
    EXPECT_EQ(join_first_three({"a", "b", "c"}), "a, b, c");
    // Five names show the first three and count the rest: 5 - 3 = 2. Exactly three are listed in
    // full, with no count.
    EXPECT_EQ(join_first_three({"a", "b", "c", "d", "e"}), "a, b, c and 2 more");
}

// The drain runs against a database behind the labelled lock, as the judgement worker holds it.
class PolicyUndecidedTest : public PolicyDecideTest {
protected:
    // Marks are looked up by database file, so the path must have one spelling. canonical resolves
    // any symbolic link in the temp folder's path; it needs the file to exist, which db_ has seen
    // to.
    std::filesystem::path db_file() const { return std::filesystem::canonical(folder_ / "kestrune.db"); }
    // Opens a second connection because the mutex takes ownership of the one it is given, while
    // the test still needs db_. Both work on the same file, so marks made through db_ are found
    // here. The count covers stored decisions, not marks that were dropped.
    std::size_t drain() {
        auto copy = db::Connection::open(folder_ / "kestrune.db");
        if (!copy) throw std::runtime_error(copy.error().to_string());
        db::DbMutex mutex(std::move(*copy));
        return decide_undecided(mutex, nullptr);
    }
};

// The receipt is marked once directly and once by a reader's request, whose last argument is true.
// The marks form a set of ids, so the drain decides once, and the entry still records that a
// reader asked.
TEST_F(PolicyUndecidedTest, TwoMarksGiveOneStoredDecision) {
    const auto receipt = add_receipt("2025-03-05T10:00:00.000Z");
    const auto check = add_check(receipt, "off_plan", 0.8, R"({"src/a.rs":0.6})");
    // Marking alone answers false: no judgement worker is there to wake.
    EXPECT_FALSE(mark_receipt_undecided(db_, receipt.id));
    auto shown = policy_decision(db_, receipt, &check, nullptr, PolicyParams{}, true);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(undecided_ids_for(db_file()), std::set<std::string>{receipt.id});

    EXPECT_EQ(drain(), 1u);
    // A drain uses up the mark, so the receipt is not decided again until somebody marks it anew.
    EXPECT_TRUE(undecided_ids_for(db_file()).empty());
    const auto stored = entry(receipt.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rung, Rung::Alert);
    EXPECT_TRUE(db::queries::parse_justification(stored->justification_json).reader);

    // Decided now: a new mark is taken and dropped.
    mark_receipt_undecided(db_, receipt.id);
    EXPECT_EQ(drain(), 0u);
}

// The check alone would give an alert, so the verdict already recorded is what makes a decision
// needless. The unknown id is dropped the same way. Both marks must go, or each later drain would
// take them up again.
TEST_F(PolicyUndecidedTest, AReceiptThatNoLongerWaitsIsDroppedWithoutADecision) {
    const auto with_verdict = add_receipt("2025-03-05T10:00:00.000Z");
    add_check(with_verdict, "off_plan", 0.8, R"({"src/a.rs":0.6})");
    exec("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES ('V1', '" + with_verdict.id +
         "', 'on_plan', '2025-03-05T12:00:00.000Z')");
    mark_receipt_undecided(db_, with_verdict.id);
    mark_receipt_undecided(db_, "no-such-receipt");
    EXPECT_EQ(drain(), 0u);
    EXPECT_FALSE(entry(with_verdict.id));
    EXPECT_TRUE(undecided_ids_for(db_file()).empty());
}

// Another connection (an outside writer, a sync engine's connection) holds the write lock when a
// marked receipt is decided. A decision that waited for it in SQLite's busy handler kept every
// request queued on the main lock for the whole busy timeout, then failed with its mark already
// taken, so the receipt stayed undecided until a reader marked it again. It is put off instead, a
// request goes in beside it, and it is stored once the lock is let go.
TEST_F(PolicyUndecidedTest, ADecisionThatMeetsAnotherWritersLockIsPutOffBesideRequestsAndStoredOnceTheLockGoes) {
    const auto receipt = add_receipt("2025-03-05T10:00:00.000Z");
    add_check(receipt, "off_plan", 0.8, R"({"src/a.rs":0.6})");
    mark_receipt_undecided(db_, receipt.id);
    auto copy = db::Connection::open(folder_ / "kestrune.db");
    ASSERT_TRUE(copy) << copy.error();
    // Declared before the other writer and the running drain, which both use it by reference, so
    // it is destroyed after them.
    db::DbMutex mutex(std::move(*copy));
    // Takes the write lock before the drain starts, so the first attempt is certain to meet it.
    kestrune::testing::OtherWriter other(mutex);
    ASSERT_TRUE(other.held());
    const auto busy_timeout = other.busy_timeout();

    logging::Capture capture;
    auto drained = std::async(std::launch::async, [&] { return decide_undecided(mutex, nullptr); });
    // The log line is the signal that the decision gave way. The pair holds whether it was seen
    // and how long a request on the same mutex had to wait.
    const auto [put_off, waited] = other.request_behind(capture, "policy: requested decision put off: another connection holds the write lock");
    // Must come before get(): the drain can store its decision only after the lock is released,
    // and get() waits for the drain to finish.
    other.let_go();

    EXPECT_EQ(drained.get(), 1u) << "the decision put off was never taken up again";
    EXPECT_TRUE(put_off) << "the decision did not give up its turn beside another connection's write lock";
    // A request stuck behind SQLite's busy handler would wait for about the full timeout. Half of
    // it tells the two apart and leaves room for a slow machine.
    EXPECT_LT(waited, busy_timeout / 2) << "a request waited behind the decision for another connection's write lock";
    EXPECT_TRUE(entry(receipt.id));
    EXPECT_TRUE(undecided_ids_for(db_file()).empty());
}

// Marks are kept per database file, and an in-memory database has none to be found by.
TEST(PolicyUndecidedMarks, AnInMemoryDatabaseCannotBeMarked) {
    auto memory = db::Connection::open_memory();
    ASSERT_TRUE(memory);
    EXPECT_FALSE(mark_receipt_undecided(*memory, "R1"));
}

}  // namespace
}  // namespace kestrune::services::policy::decide_test
