// The pending-move store: one row per project, tickets and path whatever its status, a user move
// taking over an existing row without losing its id or creation time, deciding only once, the
// policy-week count, and rows with stored values outside the two enumerations.
#include <gtest/gtest.h>

#include <chrono>

#include "db/queries/pending_moves.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries::pending_moves_store_test {
namespace {

// Runs the pending-move queries against a freshly migrated database in a temporary folder and
// compares both the returned records and later reads. The constructor seeds the projects, tickets
// and receipts that moves name. A test then adds moves in one of two ways: propose goes through
// insert_pending_move with a fixed ticket pair, while stored_move writes the row by SQL, so that
// the test chooses id, creation time and stored texts. The path tells moves apart in both, so
// moves meant to coexist in one test need different paths.
class PendingMoveStoreTest : public ::testing::Test {
protected:
    // The batch goes parent first, since later rows name earlier ids: phase PH names project P,
    // the tasks name PH, and the receipts name task A and project P. Q stays without moves and
    // serves as the project that must see none.
    PendingMoveStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        seed("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('A', 'PH', 'a'), ('B', 'PH', 'b'), ('C', 'PH', 'c');"
             "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
             "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
             "VALUES ('R1', 'A', 'P', 'review', '2026-01-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', "
             "'{}', 'review'), ('R2', 'A', 'P', 'review', '2026-01-02T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', "
             "'[]', '[]', '{}', 'review');");
    }

    // A void helper, because ASSERT_TRUE returns from the function it stands in and so cannot be
    // used in a constructor. A failure ends only this helper; the caller runs on with the failure
    // recorded.
    void seed(std::string_view sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    // The baseline from A to B under receipt R1. Tests change fields of the returned copy to build
    // a second proposal that still shares the key.
    NewPendingMove proposal(std::string_view path, PendingMoveSource source = PendingMoveSource::SameBlob) {
        NewPendingMove move;
        move.project_id = "P";
        move.receipt_id = "R1";
        move.path = path;
        move.from_task_id = "A";
        move.to_task_id = "B";
        move.blob_oid = "blob1";
        move.session_id = "S1";
        move.source = source;
        return move;
    }

    // The result has two layers: an error when the insert failed, and an empty optional when a row
    // with the same key made the store ignore the proposal. Both are reported as a test failure
    // and give a default PendingMove, so the caller never dereferences an empty result.
    PendingMove propose(std::string_view path, PendingMoveSource source = PendingMoveSource::SameBlob) {
        auto added = insert_pending_move(conn_, proposal(path, source));
        EXPECT_TRUE(added && *added) << (added ? "ignored" : added.error().to_string());
        return added && *added ? **added : PendingMove{};
    }

    // A row with a given creation time, as an older proposal would have stored it.
    void stored_move(std::string_view id, std::string_view path, std::string_view source, std::string_view status,
                     std::string_view created_at) {
        // Blob, session and decision time are not named here, so they take the column defaults,
        // even for a row stored as confirmed. Source and status go in as raw text, which lets a
        // test store values that the enumerations lack.
        auto done = conn_.execute(
            "INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
            "created_at) VALUES (?1, 'P', 'R1', ?2, 'A', 'B', ?3, ?4, ?5)",
            id, path, source, status, created_at);
        ASSERT_TRUE(done) << done.error();
    }

    // Must be declared before conn_: members are built in declaration order and the constructor
    // opens the database inside this folder. Destruction runs the other way round, so the
    // connection goes first.
    kestrune::testing::TempFolder folder_{"pending-move-store"};
    Connection conn_;
};

TEST_F(PendingMoveStoreTest, AProposalIsStoredOnceAndADecidedOneBlocksItsReturn) {
    const PendingMove first = propose("src/a.rs");
    EXPECT_EQ(first.status, PendingMoveStatus::Pending);
    EXPECT_EQ(first.receipt_id, "R1");
    EXPECT_EQ(first.blob_oid, "blob1");
    EXPECT_FALSE(first.decided_at);

    // Differs from the stored move in receipt, blob, session and source, but not in project,
    // tickets or path. None of those four belongs to the key, so the store must still treat it as
    // the same move.
    NewPendingMove again = proposal("src/a.rs", PendingMoveSource::AgentJustify);
    again.receipt_id = "R2";
    again.blob_oid = "blob2";
    again.session_id = std::nullopt;
    auto second = insert_pending_move(conn_, again);
    ASSERT_TRUE(second) << second.error();
    // A repeated proposal is a success with nothing in it, not an error.
    EXPECT_FALSE(*second);
    // Comparing the whole record shows that the ignored proposal overwrote no field, receipt and
    // blob included.
    EXPECT_EQ(get_pending_move(conn_, first.id).value(), first);

    // Dismissing keeps the row, and the row keeps its key taken. Deleting dismissed rows instead
    // would let the same proposal come back.
    ASSERT_TRUE(decide_pending_move(conn_, first.id, PendingMoveStatus::Dismissed).value());
    auto after_dismissal = insert_pending_move(conn_, proposal("src/a.rs"));
    ASSERT_TRUE(after_dismissal) << after_dismissal.error();
    EXPECT_FALSE(*after_dismissal);
    EXPECT_EQ(get_pending_move(conn_, first.id).value()->status, PendingMoveStatus::Dismissed);
}

TEST_F(PendingMoveStoreTest, PathsAreKeysAsWrittenSoBackslashAndSlashDiffer) {
    const PendingMove slashed = propose("src/a.rs");
    const PendingMove backslashed = propose("src\\a.rs");
    EXPECT_NE(slashed.id, backslashed.id);
    // The lookup must not normalise separators either, or both spellings would find the same row.
    EXPECT_EQ(find_pending_move(conn_, "P", "A", "B", "src\\a.rs").value(), backslashed);
    EXPECT_EQ(find_pending_move(conn_, "P", "A", "B", "src/a.rs").value(), slashed);
    // The ticket pair is ordered: a move from A to B is not found as one from B to A. The project
    // is part of the key as well, as the next check shows.
    EXPECT_FALSE(find_pending_move(conn_, "P", "B", "A", "src/a.rs").value());
    EXPECT_FALSE(find_pending_move(conn_, "Q", "A", "B", "src/a.rs").value());
}

TEST_F(PendingMoveStoreTest, AUserMoveTakesOverTheRowOfItsKeyKeepingIdAndCreationTime) {
    const PendingMove proposed = propose("src/a.rs");
    auto recorded = record_user_move(conn_, "P", "R2", "src/a.rs", "A", "B", "2026-05-05T05:05:05.005Z");
    ASSERT_TRUE(recorded) << recorded.error();
    // Starting from a copy of the proposal means that id, path, tickets and creation time are
    // expected unchanged. Only the fields assigned below may differ.
    PendingMove expected = proposed;
    expected.receipt_id = "R2";
    // The blob and session belonged to the automatic proposal, so taking the row over has to clear
    // them, not leave them beside a source of User.
    expected.blob_oid = std::nullopt;
    expected.session_id = std::nullopt;
    expected.source = PendingMoveSource::User;
    expected.status = PendingMoveStatus::Confirmed;
    expected.decided_at = "2026-05-05T05:05:05.005Z";
    EXPECT_EQ(*recorded, expected);

    // Nothing is stored for src/b.rs from A to C, so a new row is made, already confirmed. The one
    // time passed in serves as both creation and decision time.
    auto fresh = record_user_move(conn_, "P", "R1", "src/b.rs", "A", "C", "2026-05-06T00:00:00.000Z");
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->created_at, "2026-05-06T00:00:00.000Z");
    EXPECT_EQ(fresh->decided_at, "2026-05-06T00:00:00.000Z");
    EXPECT_EQ(fresh->status, PendingMoveStatus::Confirmed);
}

TEST_F(PendingMoveStoreTest, AMoveIsDecidedOnlyWhileItIsPending) {
    const PendingMove move = propose("src/a.rs");
    struct Case {
        std::string id;
        PendingMoveStatus status;
        bool decided;
    } cases[] = {
        {move.id, PendingMoveStatus::Confirmed, true},
        {move.id, PendingMoveStatus::Dismissed, false},
        {move.id, PendingMoveStatus::Confirmed, false},
        {"no-such-move", PendingMoveStatus::Confirmed, false},
    };
    // The cases share one row, so their order matters. The first decides it; the next two find it
    // no longer pending and get false, even when they repeat the status it already has. An unknown
    // id also gives false, not an error.
    for (const auto& c : cases) {
        auto decided = decide_pending_move(conn_, c.id, c.status);
        ASSERT_TRUE(decided) << decided.error();
        EXPECT_EQ(*decided, c.decided) << c.id << " " << pending_move_status_text(c.status);
    }
    const auto stored = get_pending_move(conn_, move.id).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, PendingMoveStatus::Confirmed);
    // decide_pending_move is given no time, so the exact value is unknown here; the check is that
    // one was stored and parses.
    EXPECT_TRUE(stored->decided_at && util::time::parse_rfc3339(*stored->decided_at));
}

TEST_F(PendingMoveStoreTest, ListsByStatusAndFromATicketAreOldestFirstAndPendingOnlyOutOfATicket) {
    // m2 goes in before m1 with the same creation time, so insertion order alone cannot give the
    // expected m1, m2. m0 has the lowest id but the latest time and must come last, so time sorts
    // before id.
    stored_move("m2", "b.rs", "same_blob", "pending", "2026-01-01T00:00:02.000Z");
    stored_move("m1", "a.rs", "same_blob", "pending", "2026-01-01T00:00:02.000Z");
    stored_move("m0", "c.rs", "agent_justify", "pending", "2026-01-01T00:00:03.000Z");
    stored_move("m3", "d.rs", "same_blob", "confirmed", "2026-01-01T00:00:01.000Z");
    auto ids = [](const Result<std::vector<PendingMove>>& moves) {
        std::vector<std::string> out;
        for (const auto& move : moves.value()) out.push_back(move.id);
        return out;
    };
    EXPECT_EQ(ids(pending_moves_by_status(conn_, "P", PendingMoveStatus::Pending)),
              (std::vector<std::string>{"m1", "m2", "m0"}));
    EXPECT_EQ(ids(pending_moves_by_status(conn_, "P", PendingMoveStatus::Confirmed)), (std::vector<std::string>{"m3"}));
    // m3 also leaves A and is the oldest row, but it is confirmed and so stays out of this list.
    EXPECT_EQ(ids(pending_moves_from_task(conn_, "P", "A")), (std::vector<std::string>{"m1", "m2", "m0"}));
    // B is only the target of these moves, and the query looks at the ticket a move leaves.
    EXPECT_TRUE(ids(pending_moves_from_task(conn_, "P", "B")).empty());
    EXPECT_TRUE(ids(pending_moves_by_status(conn_, "Q", PendingMoveStatus::Pending)).empty());
}

TEST_F(PendingMoveStoreTest, AutomaticMovesAreCountedPerStatusLeavingUserMovesOut) {
    using Counts = std::vector<std::pair<PendingMoveStatus, std::int64_t>>;
    // Each status is present with a zero before any row exists, in this fixed order, so callers
    // need not handle a missing entry.
    EXPECT_EQ(count_auto_moves_by_status(conn_, "P").value(),
              (Counts{{PendingMoveStatus::Pending, 0}, {PendingMoveStatus::Confirmed, 0}, {PendingMoveStatus::Dismissed, 0}}));
    stored_move("m1", "a.rs", "same_blob", "pending", "2026-01-01T00:00:00.000Z");
    stored_move("m2", "b.rs", "agent_justify", "dismissed", "2026-01-01T00:00:00.000Z");
    // The only confirmed row comes from a user, so the confirmed count below stays 0. The
    // same_blob and agent_justify rows both count as automatic.
    stored_move("m3", "c.rs", "user", "confirmed", "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(count_auto_moves_by_status(conn_, "P").value(),
              (Counts{{PendingMoveStatus::Pending, 1}, {PendingMoveStatus::Confirmed, 0}, {PendingMoveStatus::Dismissed, 1}}));
}

TEST_F(PendingMoveStoreTest, TheWeeklyCountStartsOnMondayAtMidnightUtcAndCountsEveryStatusOfTheSource) {
    // Taken from the current clock because pending_moves_this_week has no time parameter; fixed
    // dates would fall outside the counted week.
    const std::string week = util::time::week_start_utc(util::time::now_rfc3339_millis()).value();
    const auto monday = *util::time::parse_rfc3339(week);
    // One millisecond before the week starts, the latest stored time that must be left out.
    const std::string sunday_last_ms = util::time::format_rfc3339_millis(monday - std::chrono::milliseconds(1));
    stored_move("m1", "a.rs", "same_blob", "pending", sunday_last_ms);
    stored_move("m2", "b.rs", "same_blob", "pending", week);
    stored_move("m3", "c.rs", "same_blob", "confirmed", week);
    stored_move("m4", "d.rs", "same_blob", "dismissed", week);
    stored_move("m5", "e.rs", "user", "confirmed", week);
    stored_move("m6", "f.rs", "agent_justify", "pending", week);
    // A time that cannot be parsed is left out of the count and does not make the query fail.
    stored_move("m7", "g.rs", "same_blob", "pending", "not a time");
    // Times written with an offset count by their instant: Monday 01:00 at +02:00 is still Sunday.
    const std::string date = week.substr(0, 10);
    stored_move("m8", "h.rs", "same_blob", "pending", date + "T01:00:00.000+02:00");
    // 00:30 at -01:00 is 01:30 on Monday in UTC, so this row counts. Comparing the texts would not
    // do: m8 has the later local time and still falls before the week.
    stored_move("m9", "i.rs", "same_blob", "pending", date + "T00:30:00-01:00");
    // The four are m2, m3, m4 and m9. m1 and m8 lie before Monday, m7 has no readable time, and m5
    // and m6 have other sources.
    EXPECT_EQ(pending_moves_this_week(conn_, "P", PendingMoveSource::SameBlob).value(), 4);
    EXPECT_EQ(pending_moves_this_week(conn_, "P", PendingMoveSource::AgentJustify).value(), 1);
    EXPECT_EQ(pending_moves_this_week(conn_, "Q", PendingMoveSource::SameBlob).value(), 0);
}

TEST_F(PendingMoveStoreTest, AStoredValueOutsideTheEnumerationsFailsTheWholeRead) {
    // Lets this connection store texts that the table's CHECK constraints would refuse, which the
    // reading code still has to cope with.
    seed("PRAGMA ignore_check_constraints = ON;");
    stored_move("m1", "a.rs", "same_blob", "pending", "2026-01-01T00:00:00.000Z");
    stored_move("m2", "b.rs", "SAME_BLOB", "later", "2026-01-01T00:00:01.000Z");
    // Differs from the valid text only in its capital letter: stored values are matched exactly.
    stored_move("m3", "c.rs", "user", "Pending", "2026-01-01T00:00:02.000Z");
    struct Case {
        std::string id;
        std::string message;
    } cases[] = {
        {"m2", "pending_move: unknown value SAME_BLOB"},  // the source is reported before the status
        {"m3", "pending_move: unknown value Pending"},
    };
    for (const auto& c : cases) {
        auto read = get_pending_move(conn_, c.id);
        ASSERT_FALSE(read) << c.id;
        EXPECT_EQ(read.error().kind(), AppError::Kind::Database);
        EXPECT_NE(read.error().to_string().find(c.message), std::string::npos) << read.error();
    }
    // This row has the status pending, so the list below selects it, and its source cannot be
    // read. The valid m1 is not returned on its own: one bad row fails the whole list.
    stored_move("m4", "d.rs", "bogus", "pending", "2026-01-01T00:00:03.000Z");
    auto listed = pending_moves_from_task(conn_, "P", "A");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace kestrune::db::queries::pending_moves_store_test
