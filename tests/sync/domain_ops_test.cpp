// Domain operations: status moves and reorders as each device applies them, the active task that
// follows this device's own moves, and the conflicts of received ones whose target is gone.
#include "sync/domain_ops.hpp"
#include "sync/op_builders.hpp"
#include "sync/proposal_seam.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

// Runs apply_domain_op directly on the main connection and checks the field changes it returns
// against what the tables then hold. Its last argument tells a received operation from one made
// here: a missing target is an error for a local operation and a pending conflict for a received
// one, while a malformed payload is an error even when received. The test opens no transaction
// around these calls, so it resets by hand what a failed call may have written. Proposals are
// settled through callbacks that a test installs and removes again.
class DomainOpsTest : public testing::SyncDbTest {
protected:
    // The operations share the op id "dom". That does no harm here, because apply_domain_op is
    // called without going through apply_local_op and its skipping of recorded operations, so
    // several in a row take effect.
    static LocalOp domain(std::string name, json args, std::string entity = "task", std::string entity_id = "T1") {
        return received("dom", OpKind::Domain, std::move(entity), std::move(entity_id),
                        json{{"name", std::move(name)}, {"args", std::move(args)}});
    }
    // An unset active task comes back as the text NULL, which is what the tests compare with.
    std::string active() { return text("SELECT active_task_id FROM project WHERE id = 'P'"); }
    // Sorted by id and not by order, so a task keeps its place in the text when its order changes.
    // A space follows each entry, the last one too, as in "T1=5 T2=-3 ". Tasks of other phases are
    // left out.
    std::string orders() {
        std::string out;
        for (const auto& row : rows("SELECT id || '=' || task_order FROM task WHERE phase_id = 'PH1' ORDER BY id")) out += row + " ";
        return out;
    }
};

TEST_F(DomainOpsTest, SetTaskStatusWritesTheOperationsTimeEvenWithoutAChange) {
    // T1 is already pending. The move is still reported as a change from pending to pending, and
    // the row still takes its time from the operation.
    const LocalOp op = domain("set_task_status", json{{"task_id", "T1"}, {"status", "pending"}});
    auto changes = apply_domain_op(main(), op, false);
    ASSERT_TRUE(changes) << changes.error();
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ((*changes)[0].field, "status");
    EXPECT_EQ((*changes)[0].old_value, "pending");
    EXPECT_EQ((*changes)[0].new_value, "pending");
    EXPECT_EQ(text("SELECT updated_at FROM task WHERE id = 'T1'"), op.created_at);
    EXPECT_EQ(active(), "NULL");
}

TEST_F(DomainOpsTest, TheActiveTaskFollowsOnlyThisDevicesMoves) {
    struct Step {
        const char* name;
        const char* task;
        const char* status;
        bool remote;
        bool suppressed;
        const char* active_after;
    };
    // The steps share one database and build on each other, so their order matters. A local move
    // into progress sets the active task unless suppressed, and a local move of that same task out
    // of progress clears it. T2 leaving progress and the received move of T1 both leave T1 active.
    // The last step is suppressed and clears all the same: the guard holds back setting, not
    // clearing.
    const Step steps[] = {
        {"received move into progress", "T1", "in_progress", true, false, "NULL"},
        {"leaving progress while not active", "T1", "pending", false, false, "NULL"},
        {"suppressed move into progress", "T1", "in_progress", false, true, "NULL"},
        {"back to pending", "T1", "pending", false, false, "NULL"},
        {"local move into progress", "T1", "in_progress", false, false, "T1"},
        {"another task leaves progress", "T2", "review", false, false, "T1"},
        {"received move out of progress", "T1", "review", true, false, "T1"},
        {"back into progress locally", "T1", "in_progress", false, false, "T1"},
        {"the active one leaves progress", "T1", "review", false, true, "NULL"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The guard works for as long as it lives. Declared inside the loop, it covers one step
        // and is gone before the next.
        std::optional<SuppressAutoActiveTask> suppress;
        if (s.suppressed) suppress.emplace();
        auto changes = apply_domain_op(main(), domain("set_task_status", json{{"task_id", s.task}, {"status", s.status}}), s.remote);
        ASSERT_TRUE(changes) << changes.error();
        EXPECT_EQ(active(), s.active_after);
    }
    // The fifth step sets T1 and the last one clears it. Moving T1 back into progress while it is
    // still the active task adds no row.
    EXPECT_EQ(text("SELECT COUNT(*) FROM active_ticket_history WHERE project_id = 'P'"), "2") << "set, then cleared";
}

TEST_F(DomainOpsTest, MissingTargetsFailLocallyAndBecomeConflictsWhenReceived) {
    // T3 exists, but in another phase; for a reorder of PH1 that counts as missing.
    exec("INSERT INTO task (id, phase_id, name, task_order) VALUES ('T3', 'QPH', 'moved away', 9)");
    // T3 stands between T1 and T2, so T2 getting its new order shows that a received reorder goes
    // on past a missing task.
    const LocalOp reorder = domain("reorder_tasks",
                                   json{{"phase_id", "PH1"},
                                        {"orders", {{{"id", "T1"}, {"order", 5}}, {{"id", "T3"}, {"order", 6}}, {{"id", "T2"}, {"order", -3}}}}},
                                   "task", "PH1");
    auto local = apply_domain_op(main(), reorder, false);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().to_string(), "reorder_tasks: task not found in phase: T3");

    exec("DELETE FROM sync_conflict");
    // The refused call may have moved T1 to 5 before it came to T3. Setting it back to 1 gives the
    // old value checked below a known start.
    exec("UPDATE task SET task_order = 1 WHERE id = 'T1'");
    auto remote = apply_domain_op(main(), reorder, true);
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ(orders(), "T1=5 T2=-3 ");
    ASSERT_EQ(remote->size(), 2u);
    EXPECT_EQ((*remote)[0].old_value, "1");
    EXPECT_EQ((*remote)[0].new_value, "5");
    // The conflict keeps just the entry of the missing task, not the whole list of orders.
    EXPECT_EQ(conflicts(), (std::vector<std::string>{R"(delete|task|T3|NULL|{"id":"T3","order":6}|NULL|user|local|pending)"}));

    exec("DELETE FROM sync_conflict; DELETE FROM task WHERE id = 'T2'");
    const LocalOp status = domain("set_task_status", json{{"task_id", "T2"}, {"status", "done"}});
    auto missing = apply_domain_op(main(), status, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "set_task_status: task not found: T2");
    ASSERT_TRUE(apply_domain_op(main(), status, true));
    // For a status move the conflict holds the complete args, with their keys sorted.
    EXPECT_EQ(conflicts(), (std::vector<std::string>{R"(delete|task|T2|NULL|{"status":"done","task_id":"T2"}|NULL|user|local|pending)"}));
}

TEST_F(DomainOpsTest, MalformedPayloadsAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        json payload;
        const char* error;
    };
    // The name is looked at before the args: a payload that is an array, or a name that is not
    // text, is reported as an unknown operation with nothing after the colon. Names must match in
    // case. An order has to be a JSON integer within signed 64 bits, so 2.0 is refused although it
    // is whole, and so is 9223372036854775808, one above the largest.
    const Case cases[] = {
        {"name not text", json{{"name", 5}, {"args", json::object()}}, "unknown domain op: "},
        {"payload not an object", json::array(), "unknown domain op: "},
        {"name in another case", json{{"name", "Set_Task_Status"}, {"args", json::object()}}, "unknown domain op: Set_Task_Status"},
        {"args an array", json{{"name", "set_task_status"}, {"args", json::array()}}, "task: domain payload missing 'args'"},
        {"args missing", json{{"name", "reorder_tasks"}}, "task: domain payload missing 'args'"},
        {"task_id missing", json{{"name", "set_task_status"}, {"args", {{"status", "done"}}}}, "domain op: args missing 'task_id'"},
        {"status not text", json{{"name", "set_task_status"}, {"args", {{"task_id", "T1"}, {"status", 3}}}}, "domain op: args missing 'status'"},
        {"orders an object", json{{"name", "reorder_tasks"}, {"args", {{"phase_id", "PH1"}, {"orders", json::object()}}}},
         "reorder_tasks: args missing 'orders'"},
        {"entry not an object", json{{"name", "reorder_tasks"}, {"args", {{"phase_id", "PH1"}, {"orders", {1}}}}},
         "reorder_tasks: each entry in 'orders' must be an object"},
        {"entry without id", json{{"name", "reorder_tasks"}, {"args", {{"phase_id", "PH1"}, {"orders", {{{"order", 1}}}}}}},
         "reorder_tasks: orders entry missing 'id'"},
        {"fractional order", json{{"name", "reorder_tasks"}, {"args", {{"phase_id", "PH1"}, {"orders", {{{"id", "T1"}, {"order", 2.0}}}}}}},
         "reorder_tasks: orders entry missing integer 'order'"},
        {"order beyond 64 bits",
         json{{"name", "reorder_tasks"},
              {"args", {{"phase_id", "PH1"}, {"orders", {{{"id", "T1"}, {"order", std::uint64_t{9223372036854775808ull}}}}}}}},
         "reorder_tasks: orders entry missing integer 'order'"},
        {"proposal id missing", json{{"name", "accept_proposal"}, {"args", json::object()}}, "domain op: args missing 'proposal_id'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalOp op = received("bad", OpKind::Domain, "task", "T1", c.payload);
        // Applied as received, to show that an unreadable payload is an error even then and does
        // not turn into a conflict.
        auto applied = apply_domain_op(main(), op, true);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().to_string(), c.error);
    }
    // An empty list is a reorder of nothing.
    auto nothing = apply_domain_op(main(), domain("reorder_tasks", json{{"phase_id", "PH1"}, {"orders", json::array()}}), false);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST_F(DomainOpsTest, ProposalsAreSettledThroughTheEnforcementSeam) {
    const LocalOp accept = domain("accept_proposal", json{{"proposal_id", "EP"}}, "enforcement_proposal", "EP");
    // No settlement is installed at this point, and without one a proposal operation fails with
    // this error.
    auto refused = apply_domain_op(main(), accept, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "enforcement proposals are not built in this version");

    std::vector<std::string> calls;
    // The callbacks are given in the order exists, accept, reject. They hold `calls` by reference,
    // so they must be removed before the test returns; the checks up to that point are EXPECT,
    // which do not leave the test early.
    install_proposal_settlement(ProposalSettlement{
        [&](db::Connection&, const std::string& id) -> Result<bool> {
            calls.push_back("exists " + id);
            return id == "EP";
        },
        [&](db::Connection&, const std::string& id) -> Result<void> {
            calls.push_back("accept " + id);
            return {};
        },
        [&](db::Connection&, const std::string& id) -> Result<void> {
            calls.push_back("reject " + id);
            return {};
        },
    });
    // The local accept goes straight to its callback, while the received one first asks whether
    // the proposal is still there.
    EXPECT_TRUE(apply_domain_op(main(), accept, false));
    EXPECT_TRUE(apply_domain_op(main(), accept, true));
    const LocalOp gone = domain("reject_proposal", json{{"proposal_id", "OLD"}}, "enforcement_proposal", "OLD");
    // The exists callback answers false for OLD, so reject is not called and a conflict is
    // recorded instead.
    EXPECT_TRUE(apply_domain_op(main(), gone, true));
    install_proposal_settlement({});
    EXPECT_EQ(calls, (std::vector<std::string>{"accept EP", "exists EP", "accept EP", "exists OLD"}));
    EXPECT_EQ(conflicts(), (std::vector<std::string>{
                               R"(delete|enforcement_proposal|OLD|NULL|{"proposal_id":"OLD"}|NULL|user|local|pending)"}));
}

}  // namespace
}  // namespace kestrune::sync
