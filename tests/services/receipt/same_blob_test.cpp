// Same-content move proposals after a receipt is stored: only the ticket's newest receipt
// proposes, only to open tickets whose spec the developer wrote, each move once, and at most 50 a
// project and policy week, the cap warned about when reached.
#include "services/receipt/same_blob.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/receipts.hpp"
#include "logging/log.hpp"
#include "services/receipt/fact_producers.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/receipt_types.hpp"
#include "services/receipt/rules_scan.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {
namespace {

// Checks how rows of same content, paired with a stored receipt, turn into pending moves. The
// constructor seeds source ticket T and three peer tickets, and prepares both the inputs and the
// facts text that each stored receipt carries. A test stores a receipt for T, passes it to
// propose, and compares the returned count with the rows in pending_move. Inputs and facts stay
// the same throughout, so outcomes differ only through the tickets, the receipts and the moves
// already in the tables.
class SameBlobMovesTest : public ::testing::Test {
protected:
    // db_ opens a file inside folder_, so folder_ has to stay declared before it.
    SameBlobMovesTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        // Only A qualifies at first: it is open and its create operation has the actor user. B was
        // also created by the user but is done, and C is open but was created by an agent.
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, status, created_at) VALUES "
             "('T', 'PH', 'this', 'review', '2025-01-01T00:00:00.000Z'),"
             "('A', 'PH', 'open', 'in_progress', '2025-01-01T00:00:00.000Z'),"
             "('B', 'PH', 'done', 'done', '2025-01-01T00:00:00.000Z'),"
             "('C', 'PH', 'agent-written', 'pending', '2025-01-01T00:00:00.000Z');"
             "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, "
             "created_at) VALUES ('d:1', 'P', 'd', 1, 'task', 'A', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z'),"
             "('d:2', 'P', 'd', 2, 'task', 'B', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z'),"
             "('d:3', 'P', 'd', 3, 'task', 'C', 'create', '{}', 'agent', '2025-01-01T00:00:00.000Z');");
        for (const auto& [path, task] : std::vector<std::pair<std::string, std::string>>{
                 {"src/a.rs", "A"}, {"src/b.rs", "B"}, {"src/c.rs", "C"}}) {
            inputs_.same_content_elsewhere.push_back(SameContentRow{path, "blob-" + path, task, "name " + task});
        }
        // A peer that the receipt's facts do not name proposes nothing.
        inputs_.same_content_elsewhere.push_back(SameContentRow{"src/unnamed.rs", "blob", "A", "open"});
        // The last row is left out on purpose: the inputs hold four rows but the facts name three,
        // so src/unnamed.rs is known to the inputs only.
        const auto facts = same_content_facts({inputs_.same_content_elsewhere.begin(), inputs_.same_content_elsewhere.end() - 1});
        facts_json_ = serialize_facts(facts);
    }

    // ASSERT needs a function returning void, which is why the constructor runs its SQL through
    // this helper.
    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    // Stores a receipt for T and reads it back through the query the program uses, so the tests
    // work on a row as loaded. id and built_at are the caller's choice because they decide which
    // receipt is the newest. A failure is recorded and an empty receipt returned.
    TicketReceipt store_receipt(const std::string& id, const std::string& built_at) {
        auto done = db_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES "
            "(?1, 'T', 'P', 'review', ?2, 'j', 'h', '[]', '{}', '[]', ?3, '[]', '{}', 'review')",
            id, built_at, facts_json_);
        EXPECT_TRUE(done) << done.error().to_string();
        auto found = db::queries::find_receipt(db_, id);
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : TicketReceipt{};
    }
    // An error is recorded as a test failure and then counts as 0 proposals.
    std::uint64_t propose(const TicketReceipt& receipt) {
        auto proposed = propose_same_blob_moves(db_, inputs_, receipt);
        EXPECT_TRUE(proposed) << proposed.error().to_string();
        return proposed.value_or(0);
    }
    // Moves of receipt "old" are left out, since the cap test seeds them only to fill the week.
    std::vector<std::string> moves() {
        return kestrune::testing::query_rows(
            db_, "SELECT path, from_task_id, to_task_id, blob_oid, source, status FROM pending_move "
                 "WHERE receipt_id != 'old' ORDER BY path");
    }

    kestrune::testing::TempFolder folder_{"same-blob"};
    db::Connection db_;
    ReceiptInputs inputs_;
    std::string facts_json_;
};

TEST_F(SameBlobMovesTest, ProposesToOpenHumanTicketsOnceFromTheNewestReceipt) {
    const auto first = store_receipt("R1", "2025-02-01T00:00:00.000Z");
    ASSERT_EQ(parse_facts(first.facts_json).size(), 3u);
    EXPECT_EQ(propose(first), 1u);
    EXPECT_EQ(moves(), std::vector<std::string>{"src/a.rs|T|A|blob-src/a.rs|same_blob|pending"});
    EXPECT_EQ(propose(first), 0u);  // already proposed
    const auto second = store_receipt("R2", "2025-02-02T00:00:00.000Z");
    // With the earlier move still there, the next call would give 0 merely because the move
    // exists. Clearing the table leaves the newer receipt R2 as the only reason for the 0.
    exec("DELETE FROM pending_move");
    EXPECT_EQ(propose(first), 0u);  // no longer the newest
    EXPECT_EQ(propose(second), 1u);
}

TEST_F(SameBlobMovesTest, WeeklyCapCountsThisCallsOwnProposals) {
    // Opens B and makes the user the author of C, so all three peers qualify and only the cap can
    // hold one back.
    exec("UPDATE task SET status = 'in_progress' WHERE id = 'B'; UPDATE sync_op SET actor = 'user';");
    const auto receipt = store_receipt("R1", "2025-02-01T00:00:00.000Z");
    // 48 proposals this week, one last week: two more fit, the third meets the cap.
    exec("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
         "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES "
         "('old', 'A', 'P', 'review', '2025-01-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review')");
    const std::string now = util::time::now_rfc3339_millis();
    // Dismissed moves use up the cap as well: 48 of them leave room for two, since 48 + 2 = 50.
    for (int i = 0; i < 48; ++i) {
        exec("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
             "created_at) VALUES ('m" + std::to_string(i) + "', 'P', 'old', 'p" + std::to_string(i) +
             "', 'A', 'T', 'same_blob', 'dismissed', '" + now + "')");
    }
    // If this old row counted, 49 places would be taken and only one more proposal would fit, so
    // the 2 expected below also proves the week's limit.
    exec("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
         "created_at) VALUES ('last-week', 'P', 'old', 'q', 'A', 'T', 'same_blob', 'pending', '2020-01-01T00:00:00.000Z')");
    // The capture has to exist before the call, or the warning would be missed.
    logging::Capture capture;
    EXPECT_EQ(propose(receipt), 2u);
    EXPECT_EQ(moves().size(), 2u);
    const auto warned = capture.find("same-blob move not proposed: weekly cap reached");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warned[0], "project_id")), "P");
}

}  // namespace
}  // namespace kestrune::services::receipt
