// A project's baseline and the re-seed of a reset room: which rows go in (mirror nodes and what
// hangs on them stay out, the architecture overview goes in), in which order, that a large
// baseline is stored row for row as built, and that the re-seed stores its operations and the new
// epoch together or not at all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sync_fixture.hpp"
#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "sync/engine/baseline.hpp"

namespace kestrune::sync::engine {
namespace {

// Checks what build_baseline_ops makes of a seeded project, what store_baseline_ops writes to
// sync_op, and how reseed_reset_room joins the two with the room's epoch. The fixture adds nodes,
// edges, mappings, comments and a hook to the rows its base class supplies, some of them there to
// be left out. The tests share one main database through main(), exec() and text(), so a test that
// loops clears the table it reuses. ReseedTest extends the fixture with readers for the outbox and
// the epoch.
class BaselineTest : public testing::SyncDbTest {
protected:
    BaselineTest() {
        // The names decide the outcome here. 'Tech Stack' and 'Constraint [no globals]' are absent
        // from the expected baseline, while 'Constraints', close to the latter, is present. N-q
        // belongs to project Q and gives edges something to cross into.
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
             "('N-arch', 'P', '__kestrune_architecture_overview', 'spec', 'project', 'a'), "
             "('N-plain', 'P', 'Constraints', 'rule', 'project', 'b'), "
             "('N-tech', 'P', 'Tech Stack', 'spec', 'project', 'c'), "
             "('N-con', 'P', 'Constraint [no globals]', 'rule', 'project', 'd'), "
             "('N-q', 'Q', 'Elsewhere', 'rule', 'project', 'e')");
        // An edge goes with its source node's project: E-out runs from P to Q and is expected in
        // P's baseline, E-in runs from Q to P and is not. E-to-tech starts in P as well but drops
        // out because its target N-tech is left out.
        exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship) VALUES "
             "('E-to-tech', 'N-plain', 'N-tech', 'depends_on'), ('E-arch', 'N-arch', 'N-plain', 'related_to'), "
             "('E-out', 'N-plain', 'N-q', 'related_to'), ('E-in', 'N-q', 'N-plain', 'related_to')");
        exec("INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES "
             "('M-tech', 'P', 'src/**', 'N-tech'), ('M-arch', 'P', 'docs/**', 'N-arch')");
        exec("INSERT INTO task_comment (id, task_id, author_kind, body) VALUES ('C1', 'T1', 'human', 'hi'), "
             "('CQ', 'QT', 'human', 'other project')");
        exec("INSERT INTO hook (id, project_id, name, trigger_event) VALUES ('H1', 'P', 'guard', 'pre_tool')");
    }

    // "entity/id" of each baseline operation, in order.
    std::vector<std::string> baseline_of(std::string_view project) {
        auto ops = build_baseline_ops(main(), project, "system", "share-baseline");
        // A non-void function cannot use ASSERT, so a failed build is recorded here and an empty
        // list returned, which then also fails the caller's comparison.
        EXPECT_TRUE(ops) << ops.error();
        std::vector<std::string> out;
        if (ops) {
            for (const auto& op : *ops) out.push_back(op.entity + "/" + op.entity_id);
        }
        return out;
    }
};

TEST_F(BaselineTest, EveryRowInTableOrderWithoutMirrorNodesAndWhatHangsOnThem) {
    // Parents come before the rows that refer to them: phase before task, task before comment,
    // nodes before edges and mappings. Comment CQ is missing because its task belongs to the other
    // project.
    EXPECT_EQ(baseline_of("P"), (std::vector<std::string>{
                                    "project/P", "phase/PH1", "task/T1", "task/T2", "task_comment/C1",
                                    "context_node/N-arch", "context_node/N-plain", "context_edge/E-arch",
                                    "context_edge/E-out", "file_mapping/M-arch", "hook/H1"}));
}

TEST_F(BaselineTest, OperationsAreCreatesCarryingTheWholeRow) {
    auto ops = build_baseline_ops(main(), "P", "system", "reseed-baseline");
    ASSERT_TRUE(ops) << ops.error();
    std::int64_t counter = 0;
    for (const auto& op : *ops) {
        EXPECT_EQ(op.kind, OpKind::Create);
        EXPECT_EQ(op.actor_detail, "reseed-baseline");
        EXPECT_EQ(op.payload["row"]["id"], op.entity_id);
        // Starting from 0, this asks for counters of at least 1 that strictly rise. Gaps would
        // pass, equal or falling counters would not.
        EXPECT_GT(op.counter, counter);
        counter = op.counter;
    }
    // A hook carries the columns only this device keeps.
    const auto& hook = ops->back();
    // The list ends with the hook because hooks come last in the table order; another entity here
    // would make the two column checks below meaningless.
    ASSERT_EQ(hook.entity, "hook");
    EXPECT_TRUE(hook.payload["row"].contains("install_targets"));
    EXPECT_TRUE(hook.payload["row"].contains("system_origin"));
}

// Enough operations for several statements of the batched insert and a remainder after them.
std::vector<LocalOp> numbered_baseline_ops(std::size_t count) {
    std::vector<LocalOp> ops;
    for (std::size_t i = 0; i < count; ++i) {
        LocalOp op;
        // Counters start at 1 while entity ids start at 0, so index 100 has op_id "dev:101" and
        // entity_id "T100".
        op.counter = static_cast<std::int64_t>(i) + 1;
        op.op_id = "dev:" + std::to_string(op.counter);
        op.project_id = "P";
        op.device_id = "dev";
        // Kind, actor and detail vary with periods 2, 3 and 5, so their combinations repeat after
        // 30 rows and a row bound in the wrong place shows up. Index 0 is an Update by "user" with
        // no detail, index 1 a Create by "system" with "share-baseline".
        op.kind = i % 2 ? OpKind::Create : OpKind::Update;
        op.entity = "task";
        op.entity_id = "T" + std::to_string(i);
        // The name holds both quote characters, so a payload spliced into SQL or escaped twice
        // would not come back equal.
        op.payload = {{"row", {{"id", op.entity_id}, {"name", "it's \"quoted\""}}}};
        op.actor = i % 3 ? "system" : "user";
        op.actor_detail = i % 5 ? "share-baseline" : "";
        op.created_at = "2026-01-01T00:00:00.000Z";
        ops.push_back(std::move(op));
    }
    return ops;
}

TEST_F(BaselineTest, ALargeBaselineIsStoredRowForRowInOrderAsPending) {
    const auto ops = numbered_baseline_ops(700);
    ASSERT_TRUE(store_baseline_ops(main(), ops));
    // ORDER BY rowid gives the order of insertion, and ifnull turns the missing sequence number of
    // a pending operation into visible text.
    const auto stored = rows(main(), "SELECT op_id, project_id, device_id, counter, ifnull(seq, 'NULL'), kind, entity, "
                                     "entity_id, payload, actor, actor_detail, created_at FROM sync_op ORDER BY rowid");
    // Must stop the test on a mismatch, since the loop below indexes stored by the positions of
    // ops.
    ASSERT_EQ(stored.size(), ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // The expected text takes its values from the same conversion the outbox uses, so what is
        // tested is that the batched insert binds each column to the right row.
        const auto row = sync_op_row(ops[i], false);
        const std::string expected = row.op_id + "|P|dev|" + std::to_string(row.counter) + "|NULL|" +
                                     std::string(row.kind) + "|task|" + row.entity_id + "|" + row.payload + "|" +
                                     row.actor + "|" + row.actor_detail + "|" + row.created_at;
        ASSERT_EQ(stored[i], expected) << "row " << i;
    }
}

TEST_F(BaselineTest, AStoredBaselineStopsAtTheFirstRowThatCannotGoIn) {
    // An op id already taken, inside one of the batched statements and inside the remainder.
    for (const std::size_t taken : {100u, 690u}) {
        SCOPED_TRACE(taken);
        // Without this the second round would still find "dev:101", taken in the first, and would
        // stop there instead of reaching index 690.
        exec("DELETE FROM sync_op");
        const auto ops = numbered_baseline_ops(700);
        // The blocking row belongs to project 'Q', so the count at the end of the round, which
        // asks for 'P', cannot mistake it for a stored baseline row.
        ASSERT_TRUE(main().execute("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, "
                                   "entity_id, actor) VALUES (?1, 'Q', 'x', 0, 3, 'delete', 'task', 'T9', 'user')",
                                   ops[taken].op_id));
        auto stored = store_baseline_ops(main(), ops);
        ASSERT_FALSE(stored);
        EXPECT_NE(stored.error().to_string().find("UNIQUE constraint failed: sync_op.op_id"), std::string::npos)
            << stored.error();
        // The last operation is "dev:700", behind both taken positions. Its absence shows that
        // nothing after the failing statement was attempted with success.
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE project_id = 'P' AND op_id = '" + ops.back().op_id + "'"), "0");
    }
}

// pending() counts unsequenced operations of all projects, so a stray one outside P would show
// too; epoch() reads P's row alone.
class ReseedTest : public BaselineTest {
protected:
    std::int64_t pending() { return std::stoll(text("SELECT COUNT(*) FROM sync_op WHERE seq IS NULL")); }
    std::string epoch() { return text("SELECT room_epoch FROM sync_state WHERE project_id = 'P'"); }
};

// Whether the reset room is still empty or an editor's operation reached it first, the
// maintainer seeds it.
TEST_F(ReseedTest, AMaintainerFillsTheResetRoomAndWritesTheEpoch) {
    share("P", "maintainer", "syncing");
    int wakes = 0;
    logging::Capture capture;
    ASSERT_TRUE(reseed_reset_room(main(), "P", 4, [&] { ++wakes; }));
    // Eleven is the length of P's list in the table order test above. A new kind of baseline row
    // changes both places and the log field below.
    EXPECT_EQ(pending(), 11);
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE actor = 'system' AND actor_detail = 'reseed-baseline'"), "11");
    EXPECT_EQ(epoch(), "4");
    // The wake-up comes once for the whole baseline, not once per operation.
    EXPECT_EQ(wakes, 1);
    const auto records = capture.find("sync engine: re-seeded the reset room with baseline ops");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*logging::find_field(records[0], "ops")), 11);
}

TEST_F(ReseedTest, OthersStoreNothingButTheEpoch) {
    struct Case {
        std::string role;
        std::optional<std::int64_t> epoch;
        std::string epoch_after;
    };
    for (const Case& c : {Case{"editor", 2, "2"}, Case{"viewer", 3, "3"}, Case{"editor", std::nullopt, "6"}}) {
        SCOPED_TRACE(c.role);
        // Each round starts from a new sync_state row, so the epoch written by the round before
        // cannot satisfy the next check.
        exec("DELETE FROM sync_state");
        share("P", c.role, "syncing");
        // A value other than the initial 0 is needed to tell "left alone" from "reset" when no
        // epoch is passed.
        if (!c.epoch) exec("UPDATE sync_state SET room_epoch = 6");
        int wakes = 0;
        logging::Capture capture;
        ASSERT_TRUE(reseed_reset_room(main(), "P", c.epoch, [&] { ++wakes; }));
        EXPECT_EQ(pending(), 0);
        EXPECT_EQ(epoch(), c.epoch_after);
        EXPECT_EQ(wakes, 0);
        EXPECT_TRUE(capture.records().empty());
    }
}

TEST_F(ReseedTest, AFailedInsertLeavesNothingAndKeepsTheOldEpoch) {
    share("P", "maintainer", "syncing");
    // The op id the baseline's first operation will take is already stored.
    ASSERT_TRUE(db::queries::ensure_device_id(main()));
    // Operation ids are the device id, a colon and the next counter. With a stored counter of 0
    // the first baseline operation takes "<device>:1", so that is the id to occupy.
    const auto next = std::stoll(text("SELECT counter FROM device")) + 1;
    const std::string taken = text("SELECT device_id FROM device") + ":" + std::to_string(next);
    ASSERT_TRUE(main().execute("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) "
                               "VALUES (?1, 'P', 'x', 0, 3, 'delete', 'task', 'T9', 'user')",
                               taken));
    logging::Capture capture;
    EXPECT_FALSE(reseed_reset_room(main(), "P", 8, [] {}));
    // The blocking row has seq 3 and so is not counted as pending; any count above 0 would be a
    // leftover of the failed baseline.
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(epoch(), "0");
    // The counter must also return to its earlier value, which shows that the numbers handed out
    // while building are undone together with the rows.
    EXPECT_EQ(text("SELECT counter FROM device"), std::to_string(next - 1));
    EXPECT_EQ(capture.find("sync engine: re-seed after room reset failed; backing off to retry").size(), 1u);
}

}  // namespace
}  // namespace kestrune::sync::engine
