// Proposed moves of a file between tickets: what a confirmation checks before anything moves,
// which rows move, the fact the source receipt records, the savepoint that undoes a failed step,
// the user's own moves, and the proposals a receipt's facts list.
#include "services/policy/pending_move.hpp"

#include <chrono>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "services/policy/reattribute.hpp"
#include "services/receipt/worker_internal.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy {
namespace {

namespace queries = db::queries;

constexpr const char* kFact = "file reattributed to another ticket";

// Project P: S is the source ticket (in review), T an open human-written target, D a done one, A
// one an agent wrote, Z a ticket of project Q. src/a.rs has two change events and one ledger row on
// S; R1 is S's receipt.
class PendingMoveTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test starts from its own
    // migrated database with exactly these rows. Failed assertions in the helpers end only the
    // helper, so a broken insert is reported but the rest of the setup still runs.
    PendingMoveTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        // The actor of a ticket's create operation tells a human-written ticket from an
        // agent-written one: T and D have 'user', A has 'agent'. S and Z have no such row, so a
        // test that needs an eligible target uses T.
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
             "INSERT INTO task (id, phase_id, name, status, created_at) VALUES "
             "('S', 'PH', 'source', 'review', '2025-01-01T00:00:00.000Z'),"
             "('T', 'PH', 'target', 'in_progress', '2025-01-01T00:00:00.000Z'),"
             "('D', 'PH', 'closed', 'done', '2025-01-01T00:00:00.000Z'),"
             "('A', 'PH', 'agent-written', 'pending', '2025-01-01T00:00:00.000Z'),"
             "('Z', 'QH', 'elsewhere', 'in_progress', '2025-01-01T00:00:00.000Z');"
             "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, "
             "created_at) VALUES "
             "('d:1', 'P', 'd', 1, 'task', 'T', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z'),"
             "('d:2', 'P', 'd', 2, 'task', 'D', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z'),"
             "('d:3', 'P', 'd', 3, 'task', 'A', 'create', '{}', 'agent', '2025-01-01T00:00:00.000Z');");
        // The tests compare facts_json as plain text, so the order of the keys and the absence of
        // spaces matter here.
        receipt("R1", "S", R"([{"evidence":["x"],"fact":"manifest or lockfile changed"}])");
        change("src/a.rs", std::nullopt, "S1", "b1");
        // The rename event names src/a.rs only as its old path, and differs from the first event
        // in session and content. That lets the tests tell a match by path, by session and by blob
        // apart.
        change("src/new.rs", "src/a.rs", "S2", "b2");
        ledger("L1", "src/a.rs", "S1", "b1");
    }

    // ASSERT_TRUE returns from the enclosing function, so the helpers that use it have to return
    // void.
    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    void receipt(const std::string& id, const std::string& task, const std::string& facts_json) {
        auto done = db_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
            "VALUES (?1, ?2, 'P', 'review', '2025-02-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', ?3, '[]', '{}', "
            "'review', '{\"this_ticket\":[]}')",
            id, task, facts_json);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    void change(const std::string& path, std::optional<std::string> old_path, const std::string& session,
                const std::string& blob, const std::string& task = "S", const std::string& provenance = "agent") {
        // matched_task_id is the column that says which ticket owns the event. A move changes it,
        // and the tests read it back.
        auto done = db_.execute(
            "INSERT INTO change_event (project_id, session_id, source, change_type, file_path, old_file_path, "
            "matched_task_id, provenance_class, blob_oid) VALUES ('P', ?1, 'file_watch', 'file_modify', ?2, ?3, ?4, "
            "?5, ?6)",
            session, path, old_path, task, provenance, blob);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Ledger rows start out owned by S, with bound_by_confirmation left unset. A confirmed move
    // fills that column in.
    void ledger(const std::string& id, const std::string& path, const std::string& session, const std::string& blob) {
        auto done = db_.execute(
            "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, blob_oid, kind, ts) "
            "VALUES (?1, 'P', ?2, 'S', 'Edit', ?3, ?4, 'file', '2025-01-02T00:00:00.000Z')",
            id, session, path, blob);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // A stored proposal (status pending unless given).
    void move(const std::string& id, const std::string& path, const std::string& to, const std::string& source,
              std::optional<std::string> blob = std::nullopt, std::optional<std::string> session = std::nullopt,
              const std::string& status = "pending", const std::string& project = "P") {
        // The receipt R1 and the source ticket S are fixed, whatever project is given. decided_at
        // is left out even for a decided status, so a timestamp found later was written by the
        // code under test.
        auto done = db_.execute(
            "INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, "
            "session_id, source, status, created_at) VALUES (?1, ?2, 'R1', ?3, 'S', ?4, ?5, ?6, ?7, ?8, "
            "'2025-02-01T00:00:00.000Z')",
            id, project, path, to, blob, session, source, status);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    std::vector<std::string> rows(const std::string& sql) { return kestrune::testing::query_rows(db_, sql); }
    // Lists the owner of each change event (c:) and ledger row (w:) in one sorted list, so a
    // single comparison covers both tables. A ledger row ends in '-' until a confirmation binds
    // it: w:src/a.rs:S:- becomes w:src/a.rs:T:1.
    std::vector<std::string> evidence_owners() {
        return rows("SELECT 'c:' || file_path || ':' || matched_task_id FROM change_event UNION ALL "
                    "SELECT 'w:' || path || ':' || task_id_at_call || ':' || COALESCE(bound_by_confirmation, '-') "
                    "FROM write_ledger ORDER BY 1");
    }
    // A receipt that is not there gives an empty string, which fails the caller's text comparison
    // instead of indexing an empty vector.
    std::string facts(const std::string& receipt_id = "R1") {
        auto found = rows("SELECT facts_json FROM ticket_receipt WHERE id = '" + receipt_id + "'");
        return found.empty() ? "" : found[0];
    }
    // The outer check is for a failed query, the inner one for a missing row. Callers read the
    // receipt again before an append, so that they pass the facts as they are stored at that
    // moment.
    queries::TicketReceipt stored_receipt(const std::string& id) {
        auto found = queries::find_receipt(db_, id);
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : queries::TicketReceipt{};
    }
    MoveOutcome confirm(const std::string& id, const std::string& project = "P") {
        auto decided = confirm_pending_move(db_, project, id);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a success. The NotFound returned after a failure cannot hide it, because this check has
        // already failed the test.
        EXPECT_TRUE(decided) << decided.error().to_string();
        return decided ? decided->outcome : MoveOutcome::NotFound;
    }

    // folder_ has to stay declared before db_: members are initialised in declaration order and
    // the constructor builds the database path from the folder. Destruction runs the other way, so
    // the connection closes first.
    kestrune::testing::TempFolder folder_{"pending-move"};
    db::Connection db_;
};

// Ownership as the fixture sets it up, in the sort order of evidence_owners(). It fits only tests
// that add no change or ledger rows of their own.
const std::vector<std::string> kUnmoved = {"c:src/a.rs:S", "c:src/new.rs:S", "w:src/a.rs:S:-"};

TEST_F(PendingMoveTest, ConfirmRefusalsChangeNothing) {
    move("other-project", "src/a.rs", "Z", "agent_justify", std::nullopt, std::nullopt, "pending", "Q");
    // The target is eligible and the file has rows, so the status alone can cause the refusal.
    move("decided", "src/a.rs", "T", "agent_justify", std::nullopt, std::nullopt, "dismissed");
    move("to-done", "src/a.rs", "D", "agent_justify");
    move("to-agent", "src/a.rs", "A", "agent_justify");
    // No event or ledger row names src/b.rs, as path or as old path. The open target T lets the
    // check get as far as looking for rows.
    move("gone", "src/b.rs", "T", "agent_justify");
    // Z exists, but in project Q. The expected outcome is TargetMissing and not TargetIneligible,
    // so a ticket outside the project counts as absent. The status is left to the column's
    // default, which has to be pending for the target check to be reached.
    exec("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, created_at) "
         "VALUES ('no-target', 'P', 'R1', 'src/a.rs', 'S', 'Z', 'user', '2025-02-01T00:00:00.000Z')");
    // src/new.rs does have an event on S, so the refusal comes from the absent blob id and not
    // from a lack of rows.
    move("blobless", "src/new.rs", "T", "same_blob");
    struct Case {
        const char* id;
        const char* project;
        MoveOutcome outcome;
    };
    const Case cases[] = {
        {"missing", "P", MoveOutcome::NotFound},
        {"other-project", "P", MoveOutcome::NotFound},  // before its status or target is looked at
        {"decided", "P", MoveOutcome::AlreadyDecided},
        {"no-target", "P", MoveOutcome::TargetMissing},
        {"to-done", "P", MoveOutcome::TargetIneligible},
        {"to-agent", "P", MoveOutcome::TargetIneligible},
        {"gone", "P", MoveOutcome::NothingToMove},
        // A same-content proposal names one content version; without its id it names none.
        {"blobless", "P", MoveOutcome::NothingToMove},
    };
    // The cases share one database without a reset, so the checks after the loop cover all the
    // refusals together.
    for (const Case& c : cases) {
        EXPECT_EQ(confirm(c.id, c.project), c.outcome) << c.id;
    }
    EXPECT_EQ(evidence_owners(), kUnmoved);
    // A refusal leaves the proposal pending; the one decided row was stored that way.
    EXPECT_EQ(rows("SELECT id FROM pending_move WHERE status <> 'pending' ORDER BY id"),
              std::vector<std::string>{"decided"});
    EXPECT_EQ(facts(), R"([{"evidence":["x"],"fact":"manifest or lockfile changed"}])");
}

TEST_F(PendingMoveTest, ConfirmMovesTheFileByPathOrOldPathAndRecordsTheFactOnce) {
    // Stored with a backslash: it still names the rows stored with slashes.
    move("m1", "src\\a.rs", "T", "agent_justify");
    auto decided = confirm_pending_move(db_, "P", "m1");
    ASSERT_TRUE(decided) << decided.error().to_string();
    ASSERT_EQ(decided->outcome, MoveOutcome::Decided);
    ASSERT_TRUE(decided->move);
    EXPECT_EQ(decided->move->status, queries::PendingMoveStatus::Confirmed);
    EXPECT_TRUE(decided->move->decided_at);
    // Three rows move: the event with this path, the event that has it as its old path, and the
    // ledger row, which is now also bound by the confirmation.
    EXPECT_EQ(evidence_owners(), (std::vector<std::string>{"c:src/a.rs:T", "c:src/new.rs:T", "w:src/a.rs:T:1"}));
    // The new fact goes after the existing one and keeps the path as the proposal spelled it. The
    // backslash is doubled because it is escaped in JSON.
    EXPECT_EQ(facts(), R"([{"evidence":["x"],"fact":"manifest or lockfile changed"},)"
                       R"({"evidence":["src\\a.rs","T"],"fact":"file reattributed to another ticket"}])");
    EXPECT_EQ(confirm("m1"), MoveOutcome::AlreadyDecided);

    // The user moving the same file to the same ticket again adds no second copy of the fact.
    change("src/a.rs", std::nullopt, "S1", "b3");
    auto again = reattribute_file_evidence(db_, "P", "S", "T", {"src\\a.rs"});
    ASSERT_TRUE(again) << again.error().to_string();
    // The result counts moved rows. The three earlier rows already belong to T, so only the b3
    // event added above is left on S.
    EXPECT_EQ(*again, 1u);
    EXPECT_EQ(facts(), R"([{"evidence":["x"],"fact":"manifest or lockfile changed"},)"
                       R"({"evidence":["src\\a.rs","T"],"fact":"file reattributed to another ticket"}])");
}

TEST_F(PendingMoveTest, ConfirmQueuesRebuildsOfBothTickets) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::set<std::string> built;
    // The worker's context gets a connection of its own to the same file, because it takes
    // ownership of the one it is given.
    auto opened = db::Connection::open(folder_ / "kestrune.db");
    ASSERT_TRUE(opened);
    auto context = std::make_shared<receipt::ReceiptBuildContext>();
    context->db = std::make_shared<db::DbMutex>(std::move(*opened));
    core::WorkerSet workers;
    // The build step is replaced by a function that only notes the job. It captures the mutex and
    // the set by reference, so both have to outlive the worker.
    receipt::start_receipt_worker_with(
        workers, context, folder_ / "kestrune.db",
        [&](const receipt::ReceiptBuildContext&, const receipt::ReceiptJob& job) -> Result<receipt::ReceiptBuildOutcome> {
            std::lock_guard lock(mutex);
            // A set ignores order and repeated builds of one ticket. A trigger other than Manual
            // is stored as ":other", which makes the comparison below fail.
            built.insert(job.task_id + (job.trigger == receipt::ReceiptTrigger::Manual ? ":manual" : ":other"));
            return receipt::ReceiptBuildOutcome{};
        });
    move("m", "src/a.rs", "T", "agent_justify");
    EXPECT_EQ(confirm("m"), MoveOutcome::Decided);
    const std::set<std::string> both = {"S:manual", "T:manual"};
    // The builds run on another thread, so the result is polled for. The poll takes the same lock
    // as the build function before it reads the set.
    EXPECT_TRUE(kestrune::testing::eventually([&] {
        std::lock_guard lock(mutex);
        return built == both;
    }));
    // The check above does not end the test when it fails, so the worker is stopped either way,
    // before the locals it refers to are destroyed.
    workers.stop_all(5s);
}

TEST_F(PendingMoveTest, ConfirmLimitsTheMoveToTheProposalsSessionAndContent) {
    // This event has the same path and content as S1's event, so only the session can tell the two
    // apart.
    change("src/a.rs", std::nullopt, "S2", "b1");
    ledger("L2", "src/a.rs", "S2", "b9");
    move("by-session", "src/a.rs", "T", "agent_justify", std::nullopt, "S2");
    EXPECT_EQ(confirm("by-session"), MoveOutcome::Decided);
    // S2 has two matching events, its own for src/a.rs and the rename to src/new.rs, and both go
    // to T. S1's event stays on S.
    EXPECT_EQ(rows("SELECT session_id || ':' || matched_task_id FROM change_event WHERE file_path = 'src/a.rs' "
                   "OR old_file_path = 'src/a.rs' ORDER BY 1"),
              (std::vector<std::string>{"S1:S", "S2:T", "S2:T"}));
    EXPECT_EQ(rows("SELECT id || ':' || task_id_at_call FROM write_ledger ORDER BY id"),
              (std::vector<std::string>{"L1:S", "L2:T"}));
}

TEST_F(PendingMoveTest, SameContentConfirmationMovesOnlyThatContent) {
    // Content b1 is carried by the src/a.rs event and by ledger row L1, so both of those move.
    move("blob", "src/a.rs", "T", "same_blob", "b1");
    EXPECT_EQ(confirm("blob"), MoveOutcome::Decided);
    // The renamed file's event carries other content and stays.
    EXPECT_EQ(evidence_owners(), (std::vector<std::string>{"c:src/a.rs:T", "c:src/new.rs:S", "w:src/a.rs:T:1"}));
}

TEST_F(PendingMoveTest, ConfirmWithoutASourceReceiptMovesButWritesNoFact) {
    exec("DELETE FROM pending_move; DELETE FROM ticket_receipt;");
    // The proposal hangs on T's receipt while the file leaves S, which now has none. The fact
    // belongs to the source ticket's receipt, so RT must not get it in its place.
    receipt("RT", "T", "[]");
    exec("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, created_at) "
         "VALUES ('m', 'P', 'RT', 'src/a.rs', 'S', 'T', 'agent_justify', '2025-02-01T00:00:00.000Z')");
    EXPECT_EQ(confirm("m"), MoveOutcome::Decided);
    EXPECT_EQ(evidence_owners(), (std::vector<std::string>{"c:src/a.rs:T", "c:src/new.rs:T", "w:src/a.rs:T:1"}));
    EXPECT_EQ(facts("RT"), "[]");
}

TEST_F(PendingMoveTest, AFailedStepUndoesTheWholeConfirmation) {
    move("m", "src/a.rs", "T", "agent_justify");
    // The trigger makes the write of the fact fail, so any ownership or status change made before
    // it has to be rolled back.
    exec("CREATE TRIGGER refuse_facts BEFORE UPDATE OF facts_json ON ticket_receipt "
         "BEGIN SELECT RAISE(ABORT, 'facts are read-only'); END;");
    // Called directly, because the confirm() helper treats an error as a test failure.
    auto decided = confirm_pending_move(db_, "P", "m");
    ASSERT_FALSE(decided);
    EXPECT_NE(decided.error().to_string().find("facts are read-only"), std::string::npos);
    EXPECT_EQ(evidence_owners(), kUnmoved);
    EXPECT_EQ(rows("SELECT status || ':' || COALESCE(decided_at, '-') FROM pending_move"),
              std::vector<std::string>{"pending:-"});
    // The savepoint is gone: the connection is not left inside a transaction.
    EXPECT_TRUE(db_.execute_batch("BEGIN; COMMIT;"));
}

TEST_F(PendingMoveTest, DismissDecidesOnceWithinItsProject) {
    move("m", "src/a.rs", "T", "same_blob", "b1");
    // Asking through the wrong project must also leave the proposal undecided, which the
    // successful dismissal through P then shows.
    auto other = dismiss_pending_move(db_, "Q", "m");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->outcome, MoveOutcome::NotFound);
    auto first = dismiss_pending_move(db_, "P", "m");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->outcome, MoveOutcome::Decided);
    EXPECT_EQ(first->move->status, queries::PendingMoveStatus::Dismissed);
    EXPECT_TRUE(first->move->decided_at);
    auto second = dismiss_pending_move(db_, "P", "m");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, MoveOutcome::AlreadyDecided);
    // A dismissal is final: the proposal cannot be confirmed afterwards, though its file and
    // target would still allow the move.
    EXPECT_EQ(confirm("m"), MoveOutcome::AlreadyDecided);
    EXPECT_EQ(evidence_owners(), kUnmoved);
}

TEST_F(PendingMoveTest, AppendingFactsSkipsKnownOnesAndReplacesUnreadableText) {
    // Text and evidence both equal the fact R1 starts with, so appending it adds nothing.
    const MovedFact known{"manifest or lockfile changed", {"x"}};
    const MovedFact moved = reattributed_fact("src/a.rs", "T");
    auto none = append_receipt_facts(db_, stored_receipt("R1"), {known});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // Nothing to add writes nothing, so a receipt that is gone is no error either.
    queries::TicketReceipt gone = stored_receipt("R1");
    // Only the id changes, so this copy still holds R1's facts. The known fact is found among them
    // and no write is tried; a new fact does need the write and fails on the absent row.
    gone.id = "gone";
    // The fallback 99 keeps an error from passing as a count of 0.
    EXPECT_EQ(append_receipt_facts(db_, gone, {known}).value_or(99), 0u);
    auto missing = append_receipt_facts(db_, gone, {moved});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "ticket receipt not found: gone");

    // Duplicates within one call are dropped as well: two copies go in and one is counted.
    auto twice = append_receipt_facts(db_, stored_receipt("R1"), {moved, moved});
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, 1u);
    // Unreadable facts are replaced by a new list holding just the appended fact. The odd spacing
    // in sections_json would be lost if that column were parsed and written again, so it shows
    // that the append leaves it alone.
    exec("UPDATE ticket_receipt SET facts_json = 'not json', sections_json = '{ \"kept\" : 1 }' WHERE id = 'R1'");
    EXPECT_EQ(append_receipt_facts(db_, stored_receipt("R1"), {moved}).value_or(0), 1u);
    EXPECT_EQ(facts(), R"([{"evidence":["src/a.rs","T"],"fact":"file reattributed to another ticket"}])");
    EXPECT_EQ(rows("SELECT sections_json FROM ticket_receipt WHERE id = 'R1'"),
              std::vector<std::string>{"{ \"kept\" : 1 }"});
}

TEST_F(PendingMoveTest, UserMovesRecordEachPathAndDismissCompetingProposals) {
    // The backslash spelling has to count as the same file as src/a.rs when competing proposals
    // are dismissed.
    move("to-a", "src\\a.rs", "A", "same_blob", "b1");
    move("to-d", "src/a.rs", "D", "agent_justify");
    move("keep", "src/other.rs", "A", "agent_justify");
    auto moved = reattribute_file_evidence(db_, "P", "S", "T", {"src/a.rs", "src/none.rs"});
    ASSERT_TRUE(moved) << moved.error().to_string();
    // Two change events and one ledger row move for src/a.rs; src/none.rs adds nothing to the
    // count.
    EXPECT_EQ(*moved, 3u);
    EXPECT_EQ(evidence_owners(), (std::vector<std::string>{"c:src/a.rs:T", "c:src/new.rs:T", "w:src/a.rs:T:1"}));
    // A path with nothing to move is still recorded as the user's move, but closes nothing.
    EXPECT_EQ(rows("SELECT path || ':' || to_task_id || ':' || source || ':' || status || ':' || "
                   "(decided_at IS NOT NULL) FROM pending_move ORDER BY path, to_task_id"),
              (std::vector<std::string>{"src/a.rs:D:agent_justify:dismissed:1", "src/a.rs:T:user:confirmed:1",
                                        "src/none.rs:T:user:confirmed:1", "src/other.rs:A:agent_justify:pending:0",
                                        "src\\a.rs:A:same_blob:dismissed:1"}));
    // Only the path that moved rows gets a fact, so src/none.rs is absent here although its move
    // was recorded.
    EXPECT_EQ(facts(), R"([{"evidence":["x"],"fact":"manifest or lockfile changed"},)"
                       R"({"evidence":["src/a.rs","T"],"fact":"file reattributed to another ticket"}])");
}

TEST_F(PendingMoveTest, UserMovesFromATicketWithoutReceiptsRecordNothing) {
    // Gives T a row that could move, so the count of 0 comes from T having no receipt and not from
    // a lack of evidence.
    change("src/t.rs", std::nullopt, "S1", "b1", "T");
    auto moved = reattribute_file_evidence(db_, "P", "T", "S", {"src/t.rs"});
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 0u);
    EXPECT_TRUE(rows("SELECT id FROM pending_move").empty());
    EXPECT_EQ(rows("SELECT matched_task_id FROM change_event WHERE file_path = 'src/t.rs'"),
              std::vector<std::string>{"T"});
}

TEST_F(PendingMoveTest, AgentChangesCountByProvenanceAndRepeatWithThePath) {
    change("src\\a.rs", std::nullopt, "S1", "b4", "S", "trailer");
    // The human_unknown event is on S and has the right path, but is left out of the count because
    // of its provenance.
    change("src/a.rs", std::nullopt, "S1", "b5", "S", "human_unknown");
    // Owned by T, so it does not count for S. It also gives T an agent event that would count if T
    // had a receipt.
    change("src/a.rs", std::nullopt, "S1", "b6", "T", "agent");
    struct Case {
        const char* task;
        std::vector<std::string> paths;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"S", {"src/a.rs"}, 3},              // agent, agent (old path), trailer (backslashes)
        {"S", {"src/a.rs", "src/a.rs"}, 6},  // a path given twice counts twice
        {"S", {"src/new.rs", "nothing"}, 1},
        {"T", {"src/a.rs"}, 0},  // T has no receipt: nothing is counted
    };
    for (const Case& c : cases) {
        // Only change events are counted: the ledger row for src/a.rs would otherwise make the
        // first case 4.
        auto counted = count_agent_changes_of_path(db_, "P", c.task, c.paths);
        ASSERT_TRUE(counted) << counted.error().to_string();
        EXPECT_EQ(*counted, c.count) << c.task << " " << c.paths.size();
    }
}

TEST_F(PendingMoveTest, ProposedMovesOfAReceiptFollowItsFacts) {
    move("waiting", "src/a.rs", "T", "same_blob", "b1");
    move("dismissed", "src/b.rs", "T", "same_blob", "b1", std::nullopt, "dismissed");
    // Of the five facts two are listed. src/b.rs drops out because its proposal was dismissed,
    // src/d.rs because Z is in another project, and src/e.rs because its fact is not about same
    // content.
    const std::string facts_json =
        R"([{"evidence":["src/c.rs","A"],"fact":"same content committed under agent-written trailer this phase"},)"
        R"({"evidence":["src/b.rs","T"],"fact":"same content committed under target trailer this phase"},)"
        R"({"evidence":["src/a.rs","T"],"fact":"same content committed under target trailer this phase"},)"
        R"({"evidence":["src/d.rs","Z"],"fact":"same content committed under elsewhere trailer this phase"},)"
        R"({"evidence":["src/e.rs","T"],"fact":"manifest or lockfile changed"}])";
    auto listed = receipt_pending_moves(db_, "P", "S", facts_json);
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(*listed, (std::vector<ProposedMove>{{"src/c.rs", "A", "agent-written", std::nullopt},
                                                  {"src/a.rs", "T", "target", "waiting"}}));
}

}  // namespace
}  // namespace kestrune::services::policy
