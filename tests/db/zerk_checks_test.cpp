// Judgement check rows: finished exactly once, outcome taken from the error code and never from
// the record, the canary counter moved once per receipt, times stored canonical, and the readers'
// orders and filters.
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::zerk_checks_test {
namespace {

// Runs the judgement check queries against a migrated database in a temporary folder, seeded with
// project P and tasks T1 and T2. A check belongs to a receipt by foreign key, so a test first
// creates one with receipt and then queues, finishes or lists its check. Queueing leaves a pending
// row without a check time; write_zerk_check and store_zerk_error finish that row, or create a
// finished one if nothing was queued. The canary counter moves when the check row is created, so
// tests read it through slots beside the row itself.
class ZerkCheckStoreTest : public ::testing::Test {
protected:
    ZerkCheckStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'one'), ('T2', 'PH', 'two');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    // Callers choose only the task and the build time, the two values the readers filter and sort
    // by here; the rest is filler. A failed insert is reported and gives an empty id.
    std::string receipt(std::string task, std::string built_at) {
        NewReceipt row;
        row.task_id = std::move(task);
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = std::move(built_at);
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = row.explained_json = row.unexplained_json = row.facts_json = row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = "{}";
        auto id = insert_receipt(conn_, row);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    std::string text(const std::string& sql) {
        const auto rows = kestrune::testing::query_rows(conn_, sql);
        return rows.empty() ? std::string("<none>") : rows.front();
    }

    // Reads as owed, next kind and checks seen, so 0/positive/1 means nothing owed after one
    // check. It has no project filter, which works because P is the only project here.
    std::string slots() { return text("SELECT owed || '/' || next_kind || '/' || checks_seen FROM canary_slots"); }

    // A complete answer for the receipt. It sets no error, and that alone makes it count as
    // answered; the three probabilities add up to 1.
    ZerkCheck answer(const std::string& receipt_id) {
        ZerkCheck check;
        check.receipt_id = receipt_id;
        check.verdict = "off_plan";
        check.confidence = 0.9;
        check.p_on_plan = 0.1;
        check.p_off_plan = 0.8;
        check.p_fix_spec = 0.1;
        check.files_json = R"({"src/a.rs":0.8})";
        check.model = "m";
        check.input_tokens = 120;
        check.credits = 1.5;
        check.diffs_sent = 1;
        check.packet_hash = std::string(64, 'a');
        return check;
    }

    // A read error fails the test here, but an absent row does not: it comes back as a default
    // ZerkCheck, so the caller's own expectations have to notice it.
    ZerkCheck stored(const std::string& receipt_id) {
        auto check = get_zerk_check(conn_, receipt_id);
        EXPECT_TRUE(check) << check.error();
        if (!check || !*check) return {};
        return **check;
    }

    // Must stay declared before conn_. Members are built in this order, so the folder exists when
    // the database is opened in it, and destroyed in reverse, so the connection closes before the
    // folder goes.
    kestrune::testing::TempFolder folder_{"zerk-checks"};
    Connection conn_;
};

TEST_F(ZerkCheckStoreTest, QueueingTwiceCreatesOnePendingRowAndCountsOneCheck) {
    const auto id = receipt("T1", "2025-01-01T00:00:00Z");
    // The result says whether this call created the row: true the first time, false when a check
    // is already there, which is not an error.
    auto first = queue_zerk_check(conn_, id);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    auto second = queue_zerk_check(conn_, id);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(slots(), "0/positive/1");
    const ZerkCheck pending = stored(id);
    // A pending check has neither a time nor an outcome, and the effective outcome does not invent
    // one from the missing error.
    EXPECT_FALSE(pending.checked_at);
    EXPECT_FALSE(pending.outcome);
    EXPECT_FALSE(effective_zerk_outcome(pending));
}

TEST_F(ZerkCheckStoreTest, AnswerFinishesAPendingRowOnceKeepingItsAttempts) {
    const auto id = receipt("T1", "2025-01-01T00:00:00Z");
    ASSERT_TRUE(queue_zerk_check(conn_, id));
    // Each call adds one attempt and returns the new number. The fallback of -1 keeps an error
    // distinct from the 0 that means there was nothing to count.
    EXPECT_EQ(count_unanswered_drain(conn_, id).value_or(-1), 1);
    EXPECT_EQ(count_unanswered_drain(conn_, id).value_or(-1), 2);

    ZerkCheck check = answer(id);
    check.checked_at = "2025-01-31T09:15:02.480+01:00";
    check.attempts = 40;                       // never written
    check.outcome = ZerkOutcome::Refused;      // never written either: no error means answered
    auto written = write_zerk_check(conn_, check);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(*written);
    const ZerkCheck finished = stored(id);
    // 09:15:02.480 at +01:00 is stored as 08:15:02.480 UTC, with its milliseconds kept.
    EXPECT_EQ(finished.checked_at, "2025-01-31T08:15:02.480Z");
    // The two attempts counted by the drain calls above stay; the 40 in the record is ignored.
    EXPECT_EQ(finished.attempts, 2);
    EXPECT_EQ(finished.outcome, ZerkOutcome::Answered);
    EXPECT_EQ(finished.files_json, R"({"src/a.rs":0.8})");
    EXPECT_EQ(slots(), "0/positive/1") << "finishing a queued check counts nothing more";

    // Finished rows never change again, and the drain counter leaves them alone.
    ZerkCheck later = answer(id);
    // Differs from the stored answer in both verdict and error, so any write that got through
    // would show up in the comparison of the whole record below.
    later.verdict = "on_plan";
    later.error = "TRANSPORT";
    auto again = write_zerk_check(conn_, later);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    EXPECT_EQ(stored(id), finished);
    // A finished check and a receipt that does not exist both give 0, without an error.
    EXPECT_EQ(count_unanswered_drain(conn_, id).value_or(-1), 0);
    EXPECT_EQ(count_unanswered_drain(conn_, "no-such-receipt").value_or(-1), 0);
}

TEST_F(ZerkCheckStoreTest, ACheckStoredWithoutQueueingIsFinishedAndCounted) {
    const auto id = receipt("T1", "2025-01-01T00:00:00Z");
    // Nothing was queued for this receipt, so the call has to create the row, finish it and count
    // it in one go. The 2 ends up as the number of files withheld.
    auto written = store_zerk_error(conn_, id, zerk_error::kNoAttributable, 2);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(*written);
    const ZerkCheck check = stored(id);
    EXPECT_TRUE(check.checked_at);
    EXPECT_EQ(check.outcome, ZerkOutcome::Skipped);
    EXPECT_EQ(check.files_withheld, 2);
    EXPECT_FALSE(check.verdict);
    EXPECT_EQ(slots(), "0/positive/1");
    // A later queue finds the row and counts nothing.
    EXPECT_FALSE(queue_zerk_check(conn_, id).value_or(true));
    EXPECT_EQ(slots(), "0/positive/1");
}

TEST_F(ZerkCheckStoreTest, StoredOutcomeFollowsTheErrorCode) {
    // Any code without a rule of its own counts as refused. That includes the empty string, which
    // is still an error, unlike no error at all, and the lower-case spelling.
    const std::pair<std::optional<std::string>, ZerkOutcome> cases[] = {
        {std::nullopt, ZerkOutcome::Answered},
        {"HTTP_503", ZerkOutcome::Refused},
        {"INVALID_RESPONSE", ZerkOutcome::Refused},
        {"", ZerkOutcome::Refused},
        {"transport", ZerkOutcome::Refused},  // exact, case-sensitive
        {"TRANSPORT", ZerkOutcome::Unanswered},
        {"LOCAL_ERROR", ZerkOutcome::Unanswered},
        {"SUPERSEDED", ZerkOutcome::Skipped},
        {"NO_ATTRIBUTABLE", ZerkOutcome::Skipped},
    };
    int day = 1;
    for (const auto& [error, outcome] : cases) {
        // Each case needs a fresh receipt, because a finished check cannot be written again.
        const auto id = receipt("T1", fmt::format("2025-01-{:02}T00:00:00Z", day++));
        ZerkCheck check;
        check.receipt_id = id;
        check.error = error;
        // Deliberately wrong for every case but the first, so the expected outcome can come only
        // from the error code.
        check.outcome = ZerkOutcome::Answered;
        ASSERT_TRUE(write_zerk_check(conn_, check).value_or(false)) << error.value_or("none");
        EXPECT_EQ(stored(id).outcome, outcome) << error.value_or("none");
        // Reads the column itself as well, to show that the outcome is stored and not merely
        // worked out by the reader.
        EXPECT_EQ(text("SELECT outcome FROM receipt_zerk_check WHERE receipt_id = '" + id + "'"),
                  zerk_outcome_text(outcome));
    }
}

TEST_F(ZerkCheckStoreTest, RowsFinishedBeforeOutcomesWereStoredReadTheirErrorsOutcome) {
    const auto skipped = receipt("T1", "2025-01-01T00:00:00Z");
    const auto answered = receipt("T1", "2025-01-02T00:00:00Z");
    const auto odd = receipt("T1", "2025-01-03T00:00:00Z");
    // Plain SQL leaves the outcome column unset, as in the older rows. Two of the rows have a
    // check time and the third has none.
    ASSERT_TRUE(conn_.execute_batch(
        "INSERT INTO receipt_zerk_check (receipt_id, error, checked_at) VALUES ('" + skipped +
        "', 'SUPERSEDED', '2025-01-01T00:00:01.000Z'), ('" + answered + "', NULL, '2025-01-02T00:00:01.000Z');"
        "INSERT INTO receipt_zerk_check (receipt_id, checked_at) VALUES ('" + odd + "', NULL);"));
    EXPECT_EQ(effective_zerk_outcome(stored(skipped)), ZerkOutcome::Skipped);
    EXPECT_EQ(effective_zerk_outcome(stored(answered)), ZerkOutcome::Answered);
    // This row and the answered one both lack an error; only the missing check time tells that
    // this one is still pending.
    EXPECT_FALSE(effective_zerk_outcome(stored(odd)));
}

TEST_F(ZerkCheckStoreTest, EveryTenthCheckOwesOneMoreCanaryUpToThree) {
    struct Case {
        int owed;
        int seen;
        std::string after;
    };
    // Each case gives the owed and seen counts before one more check. The 10th and 20th add a
    // canary, the 30th does not because three are already owed, and the 11th is no multiple of
    // ten.
    const Case cases[] = {
        {0, 9, "1/negative/10"},
        {2, 19, "3/negative/20"},
        {3, 29, "3/negative/30"},
        {1, 10, "1/negative/11"},
    };
    int day = 1;
    for (const auto& c : cases) {
        // Every case starts from its own counter row, so the one left by the previous case has to
        // go first.
        ASSERT_TRUE(conn_.execute("DELETE FROM canary_slots"));
        ASSERT_TRUE(conn_.execute("INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen) "
                                  "VALUES ('P', ?1, 'negative', ?2)",
                                  c.owed, c.seen));
        const auto id = receipt("T1", fmt::format("2025-02-{:02}T00:00:00Z", day++));
        ASSERT_TRUE(queue_zerk_check(conn_, id).value_or(false));
        // The next kind stays negative throughout: queueing a check changes how many canaries are
        // owed, not which kind comes next.
        EXPECT_EQ(slots(), c.after) << c.owed << "/" << c.seen;
    }
}

TEST_F(ZerkCheckStoreTest, BadCheckTimesAndUnknownReceiptsWriteNothing) {
    const auto id = receipt("T1", "2025-01-01T00:00:00Z");
    ZerkCheck check = answer(id);
    check.checked_at = "yesterday";
    auto refused = write_zerk_check(conn_, check);
    ASSERT_FALSE(refused);
    // The parser's own detail follows the colon, so only the fixed part of the message is looked
    // for.
    EXPECT_NE(refused.error().to_string().find(
                  "receipt_zerk_check.checked_at is not an RFC 3339 timestamp (yesterday): "),
              std::string::npos)
        << refused.error();

    auto orphan = write_zerk_check(conn_, answer("no-such-receipt"));
    EXPECT_FALSE(orphan) << "the foreign key refuses a check without its receipt";
    EXPECT_EQ(text("SELECT count(*) FROM receipt_zerk_check"), "0");
    // The counter must not move for a check that was never stored, so neither failed write may
    // leave a slot row behind.
    EXPECT_EQ(text("SELECT count(*) FROM canary_slots"), "0");
}

TEST_F(ZerkCheckStoreTest, PendingChecksComeOldestBuildFirstWithinTheLimit) {
    const auto late = receipt("T1", "2025-01-03T00:00:00Z");
    const auto early = receipt("T2", "2025-01-01T00:00:00Z");
    const auto tie_first = receipt("T1", "2025-01-02T00:00:00Z");
    const auto tie_second = receipt("T2", "2025-01-02T00:00:00Z");
    const auto done = receipt("T1", "2024-12-01T00:00:00Z");
    // The two receipts with equal build times are queued in reverse, so the order expected below
    // cannot come from the order of queueing.
    for (const auto& id : {late, early, tie_second, tie_first}) ASSERT_TRUE(queue_zerk_check(conn_, id));
    // Built before all the others but already finished, so it must not appear among the pending
    // ones, even though its error means no answer came.
    ASSERT_TRUE(store_zerk_error(conn_, done, zerk_error::kTransport, 0));

    // This limit is larger than the signed 64-bit integers SQLite works with, and must still mean
    // every row rather than fail or turn negative.
    auto all = pending_zerk_checks(conn_, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(all) << all.error();
    // Oldest build first; of the two built at the same time, the receipt created first leads.
    EXPECT_EQ(*all, (std::vector<std::string>{early, tie_first, tie_second, late}));
    auto two = pending_zerk_checks(conn_, 2);
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(*two, (std::vector<std::string>{early, tie_first}));

    auto listed = list_project_zerk_checks(conn_, "P");
    ASSERT_TRUE(listed) << listed.error();
    // The project list also holds finished checks, so the four pending ones are joined by the
    // finished one, which was built earliest.
    ASSERT_EQ(listed->size(), 5u);
    EXPECT_EQ(listed->front().receipt_id, done);
    EXPECT_EQ(listed->back().receipt_id, late);
}

TEST_F(ZerkCheckStoreTest, PreviousAnsweredCheckIsTheNewestEarlierAnsweredVersionOfTheTask) {
    const auto oldest = receipt("T1", "2025-01-01T00:00:00Z");
    const auto answered = receipt("T1", "2025-01-02T00:00:00Z");
    const auto refused = receipt("T1", "2025-01-03T00:00:00Z");
    const auto pending = receipt("T1", "2025-01-04T00:00:00Z");
    const auto current = receipt("T1", "2025-01-05T00:00:00Z");
    const auto later = receipt("T1", "2025-01-06T00:00:00Z");
    const auto other_task = receipt("T2", "2025-01-04T12:00:00Z");
    // Four answers, of which three must lose: oldest is not the newest earlier one, later was
    // built after current, and other_task lies in between but belongs to T2.
    for (const auto& id : {oldest, answered, later, other_task}) ASSERT_TRUE(write_zerk_check(conn_, answer(id)));
    ASSERT_TRUE(store_zerk_error(conn_, refused, "HTTP_502", 0));
    ASSERT_TRUE(queue_zerk_check(conn_, pending));

    auto found = previous_answered_zerk_check(conn_, "T1", current);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    // The refused and the pending check are closer to current, but neither holds an answer, so the
    // search goes on past them to 2 January. The current receipt needs no check of its own.
    EXPECT_EQ((*found)->receipt_id, answered);

    auto first = previous_answered_zerk_check(conn_, "T1", oldest);
    ASSERT_TRUE(first) << first.error();
    // The first version of a task has nothing before it, and an unknown receipt gives the same
    // empty result instead of an error.
    EXPECT_FALSE(*first);
    auto unknown = previous_answered_zerk_check(conn_, "T1", "no-such-receipt");
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_FALSE(*unknown);
}

TEST_F(ZerkCheckStoreTest, RealColumnsTakeIntegersButAColumnOfAnotherStorageClassFailsTheRead) {
    const auto whole = receipt("T1", "2025-01-01T00:00:00Z");
    // SQLite converts integers written to a REAL column, so 1 and 0 are read back as 1.0 and 0.0.
    ASSERT_TRUE(conn_.execute("INSERT INTO receipt_zerk_check (receipt_id, confidence, credits) VALUES (?1, 1, 0)", whole));
    const ZerkCheck read = stored(whole);
    EXPECT_EQ(read.confidence, 1.0);
    EXPECT_EQ(read.credits, 0.0);

    const auto id = receipt("T1", "2025-01-02T00:00:00Z");
    // Text that is no number stays text even in a REAL column, which is how a value of the wrong
    // type gets into the table.
    ASSERT_TRUE(conn_.execute_batch("INSERT INTO receipt_zerk_check (receipt_id, confidence) VALUES ('" + id +
                                    "', 'high');"));
    EXPECT_FALSE(get_zerk_check(conn_, id));
    // One unreadable row fails the whole list, although the other check could be read, so a caller
    // never gets a list that silently lacks a check.
    EXPECT_FALSE(list_project_zerk_checks(conn_, "P"));
}

}  // namespace
}  // namespace kestrune::db::queries::zerk_checks_test
