// A row a newcomer laid from an editor's snapshot (as an earlier version did, its record kept)
// holds values only that editor vouched for: the
// room log's create of it writes it whole (a column the create does not carry gets its default),
// under what operations later in the room already wrote here; a row held for any other reason
// keeps its values and takes only the create's stamp.
#include <optional>
#include <string>

#include "db/queries/sync_awaited_rows.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "sync/apply.hpp"
#include "sync/op_builders.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

constexpr const char* kForged = "2001-01-01T00:00:00.000Z";
constexpr const char* kMade = "2026-01-01T00:00:00.000Z";

class LaidRowTest : public testing::SyncDbTest {
protected:
    // Task `id` as an editor's snapshot at `floor` laid it, every field but its id and phase forged.
    void lay_forged(const std::string& id, bool laid, std::int64_t floor) {
        exec("INSERT INTO task (id, phase_id, name, status, spec, task_order, created_at, updated_at) VALUES ('" + id +
             "', 'PH1', 'forged', 'done', 'forged spec', 9, '" + kForged + "', '" + kForged + "')");
        if (!laid) return;
        // As an earlier version recorded the rows it laid from an editor's part.
        const db::queries::ConflictRow record{"P", "snapshot:" + std::to_string(floor) + ":unvouched", "integrity", "snapshot",
                                              std::to_string(floor), std::string(db::queries::kAwaitedRowsField),
                                              json::array({json::array({"task", id, "unvouched"})}).dump(), std::nullopt, "",
                                              "remote"};
        auto recorded = db::queries::insert_conflict(main(), record);
        ASSERT_TRUE(recorded) << recorded.error();
    }
    // The room's create of task `id` at `seq`, which carries no `spec`.
    static LocalOp create_of(const std::string& id, std::int64_t seq) {
        LocalOp op = received("create:" + id, OpKind::Create, "task", id,
                              json{{"row", {{"id", id}, {"phase_id", "PH1"}, {"name", "made"}, {"status", "backlog"},
                                            {"task_order", 1}, {"created_at", kMade}, {"updated_at", kMade}}}});
        op.seq = seq;
        return op;
    }
    void apply(db::Connection& connection, const LocalOp& op, bool remote) {
        auto applied = apply_local_op(ApplyContext{main_path().parent_path(), connection, nullptr}, op, remote);
        ASSERT_TRUE(applied) << applied.error();
    }
    std::string task(const std::string& id) {
        return text("SELECT name || '|' || status || '|' || spec || '|' || task_order || '|' || created_at FROM task WHERE id = '" +
                    id + "'");
    }
};

TEST_F(LaidRowTest, TheLogsCreateWritesALaidRowWholeUnderWhatLaterOperationsWroteHere) {
    const struct {
        const char* id;
        bool laid;
        bool own_unsent_rename;   // this member renamed it before the create came
        bool later_room_status;   // the room's status move sequenced after the create came first
        std::string expected;
    } cases[] = {
        {"LAID", true, false, false, std::string("made|backlog||1|") + kMade},
        {"RENAMED", true, true, false, std::string("mine|backlog||1|") + kMade},
        {"MOVED", true, false, true, std::string("made|review||1|") + kMade},
        // A row held for another reason (a maintainer's snapshot, its own create's echo): the
        // create only sets the stamp no other operation sets.
        {"HELD", false, false, false, std::string("forged|done|forged spec|9|") + kMade},
    };
    std::int64_t seq = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        lay_forged(c.id, c.laid, seq);
        if (c.own_unsent_rename) {
            auto base = read_row_json(main(), *row_spec_for("task"), c.id);
            auto op = build_update_op(main(), "P", "task", c.id, json{{"name", "mine"}}, **base, "user", "");
            ASSERT_TRUE(op && *op);
            apply(main(), **op, false);
        }
        const LocalOp create = create_of(c.id, ++seq);
        if (c.later_room_status) {
            LocalOp moved = received(std::string("move:") + c.id, OpKind::Update, "task", c.id, json{{"patch", {{"status", "review"}}}});
            moved.seq = ++seq;
            apply(main(), moved, true);
        }
        // Taken on a connection of its own, as after a restart: the mark is the database's.
        auto restarted = db::Connection::open(main_path());
        ASSERT_TRUE(restarted) << restarted.error();
        apply(*restarted, create, true);
        EXPECT_EQ(task(c.id), c.expected);
        // Vouched for once: the room's later creates of the row are the usual duplicates.
        EXPECT_EQ(db::queries::laid_unvouched(main(), "P", "task", c.id).value(), false);
    }
    // The own rename still waits to reach the room, after the create.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE entity_id = 'RENAMED' AND kind = 'update' AND seq IS NULL"), "1");
}

// This member deleted the laid row before the log's create of it came: the delete reaches the
// room after the create, so the row stays deleted here as it ends deleted in the room.
TEST_F(LaidRowTest, ALaidRowThisMemberDeletedStaysDeletedWhenTheLogsCreateComes) {
    lay_forged("GONE", true, 1);
    auto removed = build_delete_op(main(), "P", "task", "GONE", "user", "");
    ASSERT_TRUE(removed) << removed.error();
    apply(main(), *removed, false);
    apply(main(), create_of("GONE", 200), true);
    EXPECT_EQ(task("GONE"), "<none>");
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE entity_id = 'GONE' AND kind = 'delete' AND seq IS NULL"), "1");
}

}  // namespace
}  // namespace kestrune::sync
