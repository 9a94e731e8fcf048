// Rebuilding a shared project from a room snapshot: rows written, rows the snapshot lacks deleted
// unless this device made them and has not sent them yet, the room's later operations laid
// back, chain heads and watermark taken over, history events written; a snapshot this device may
// not bind to the room is refused with one record and no table change; any failure rolls all back.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/engine/snapshot_bootstrap.hpp"
#include "sync/sync_fixture.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {
namespace {

class SnapshotBootstrapTest : public testing::SyncDbTest {
protected:
    SnapshotBootstrapTest() { share("P", "editor", "connected"); }

    // The project as it stands here, as a member would have sealed it.
    wire::SnapshotState current(std::string_view project = "P") {
        return read_project_snapshot(main(), project, "this-device").value();
    }
    static void drop_row(wire::SnapshotState& state, const std::string& entity, const std::string& id) {
        auto& rows = state.tables[entity];
        std::erase_if(rows, [&](const nlohmann::json& row) { return row.value("id", "") == id; });
    }
    static nlohmann::json& row_of(wire::SnapshotState& state, const std::string& entity, const std::string& id) {
        for (auto& row : state.tables[entity]) {
            if (row.value("id", "") == id) return row;
        }
        throw std::runtime_error("no row " + id);
    }
    void log_op(std::string op_id, std::optional<std::int64_t> seq, std::string_view kind, std::string entity,
                std::string entity_id, const nlohmann::json& payload, std::string project = "P") {
        db::queries::SyncOpRow row{std::move(op_id), std::move(project), "other-device", 1, seq, kind,
                                   std::move(entity), std::move(entity_id), payload.dump(), "user", "", "2030-01-01T00:00:00.000Z"};
        auto stored = db::queries::insert_sync_op(main(), row);
        ASSERT_TRUE(stored) << stored.error();
    }
    Result<void> bootstrap(const wire::SnapshotState& state, std::int64_t upto, std::string_view engine = "P",
                           std::optional<std::string> sealer = std::nullopt) {
        return bootstrap_from_snapshot(
            {main(), &version(), main_path().parent_path(), engine, nullptr, std::move(sealer), "C"}, state, upto);
    }
    std::vector<std::string> tasks() { return rows("SELECT id || ':' || name FROM task WHERE phase_id = 'PH1' ORDER BY id"); }
    std::vector<std::string> history() {
        return rows(version(), "SELECT entity_type, entity_id, event_type, IFNULL(field_changed, '-'), actor, actor_detail "
                               "FROM spec_event ORDER BY id");
    }
};

TEST_F(SnapshotBootstrapTest, RebuildsTablesKeepsOwedRowsReplaysLaterOpsAndRecordsHistory) {
    exec("INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T9', 'PH1', 'Unsent', 'pending', 9)");
    log_op("mine:1", std::nullopt, "create", "task", "T9", {{"row", {{"id", "T9"}}}});
    auto state = current();
    row_of(state, "task", "T1")["name"] = "Renamed in the room";
    drop_row(state, "task", "T2");
    drop_row(state, "task", "T9");
    nlohmann::json t3 = row_of(state, "task", "T1");
    t3["id"] = "T3";
    t3["name"] = "Third";
    state.tables["task"].push_back(t3);
    state.chain_heads["dev-b"] = util::base64::encode(std::string(32, '\x05'));
    // Sequenced after the snapshot: laid back on top. At or below it: already inside the snapshot.
    nlohmann::json t5 = t3;
    t5["id"] = "T5";
    t5["name"] = "Fifth";
    log_op("dev-b:7", 12, "create", "task", "T5", {{"row", t5}});
    log_op("dev-b:6", 10, "update", "task", "T1", {{"base", nlohmann::json::object()}, {"patch", {{"name", "Old"}}}});

    logging::Capture capture;
    auto done = bootstrap(state, 10, "P");
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(tasks(), (std::vector<std::string>{"T1:Renamed in the room", "T3:Third", "T5:Fifth", "T9:Unsent"}));
    EXPECT_EQ(text("SELECT last_seq FROM sync_state WHERE project_id = 'P'"), "10");
    EXPECT_EQ(text("SELECT status FROM sync_state WHERE project_id = 'P'"), "syncing");
    EXPECT_EQ(rows("SELECT device_id, op_hash, IFNULL(seq, 'NULL') FROM sync_chain_head"),
              (std::vector<std::string>{"dev-b|" + util::base64::encode(std::string(32, '\x05')) + "|NULL"}));
    EXPECT_EQ(history(), (std::vector<std::string>{"task|T1|update|name|system|snapshot-bootstrap",
                                                   "task|T2|delete|-|system|snapshot-bootstrap",
                                                   "task|T3|create|-|system|snapshot-bootstrap",
                                                   "task|T5|create|-|system|snapshot-bootstrap"}));
    const auto logged = capture.find("sync engine: local state rebuilt from room snapshot");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(logged[0], "deleted")), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(logged[0], "reapplied")), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*logging::find_field(logged[0], "floor")), 10);
}

TEST_F(SnapshotBootstrapTest, WatermarkOnlyRisesAndEmptyChainHeadsLeaveStoredOnes) {
    exec("UPDATE sync_state SET last_seq = 120 WHERE project_id = 'P'");
    exec("INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES ('P', 'kept', 'x', 'now')");
    auto state = current();
    state.chain_heads.clear();
    ASSERT_TRUE(bootstrap(state, 100));
    EXPECT_EQ(text("SELECT last_seq FROM sync_state"), "120");
    EXPECT_EQ(text("SELECT device_id FROM sync_chain_head"), "kept");
    ASSERT_TRUE(bootstrap(state, 150));
    EXPECT_EQ(text("SELECT last_seq FROM sync_state"), "150");
}

TEST_F(SnapshotBootstrapTest, SnapshotNamingNoProjectDeletesNothing) {
    auto state = current();
    state.tables.erase("project");
    state.tables.erase("task");
    ASSERT_TRUE(bootstrap(state, 5));
    EXPECT_EQ(tasks(), (std::vector<std::string>{"T1:First", "T2:Second"}));
}

TEST_F(SnapshotBootstrapTest, FailuresRollEverythingBack) {
    struct Case {
        const char* name;
        void (*spoil)(wire::SnapshotState&);
        const char* error;
    };
    const Case cases[] = {
        {"row id a number", [](wire::SnapshotState& s) { s.tables["phase"].push_back({{"id", 7}}); },
         "phase: snapshot row missing string 'id'"},
        {"chain head of 31 bytes", [](wire::SnapshotState& s) { s.chain_heads["dev-b"] = util::base64::encode(std::string(31, 'x')); },
         "snapshot chain_heads: device dev-b op_hash must be 32 bytes, got 31"},
        {"chain head not base64", [](wire::SnapshotState& s) { s.chain_heads["dev-b"] = "abc"; },
         "snapshot chain_heads: device dev-b op_hash is not base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = current();
        drop_row(state, "task", "T2");
        row_of(state, "task", "T1")["name"] = "Changed";
        c.spoil(state);
        auto done = bootstrap(state, 9, "P");
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().to_string().find(c.error), std::string::npos) << done.error();
        EXPECT_EQ(tasks(), (std::vector<std::string>{"T1:First", "T2:Second"}));
        EXPECT_EQ(text("SELECT last_seq FROM sync_state"), "0");
        EXPECT_TRUE(history().empty());
        EXPECT_EQ(count("sync_conflict"), 0);
    }
}

TEST_F(SnapshotBootstrapTest, RoomBindingDecidesWhichProjectMayBeRebuilt) {
    struct Case {
        const char* name;
        const char* engine;
        const char* setup;
        const char* refusal;  // empty: accepted and written under Q
    };
    const Case cases[] = {
        {"engine project exists here", "P", "", "this device is already bound to a different project"},
        {"named project shared with another room", "CLOUD", "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('Q', 'R2', 'O')",
         "it names an existing local project not bound to this room"},
        {"named project used by agents", "CLOUD", "UPDATE project SET mcp_token = 'tok' WHERE id = 'Q'",
         "it names an existing local project not bound to this room"},
        {"named project local, unshared, no token", "CLOUD", "UPDATE project SET mcp_token = '' WHERE id = 'Q'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM sync_conflict; DELETE FROM sync_state WHERE project_id = 'Q'");
        exec(c.setup);
        auto state = current("Q");
        row_of(state, "task", "QT")["name"] = "From the room";
        auto done = bootstrap(state, 33, c.engine);
        if (*c.refusal) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().to_string(),
                      std::string("snapshot for project Q refused for room keyed ") + c.engine + ": " + c.refusal);
            EXPECT_EQ(rows("SELECT project_id, op_id, kind, entity, entity_id, winning_actor FROM sync_conflict"),
                      (std::vector<std::string>{std::string(c.engine) + "|snapshot:33|integrity|snapshot|33|remote"}));
            EXPECT_EQ(text("SELECT name FROM task WHERE id = 'QT'"), "Other");
            // Refused again: still one record.
            EXPECT_FALSE(bootstrap(state, 33, c.engine));
            EXPECT_EQ(count("sync_conflict"), 1);
        } else {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(text("SELECT name FROM task WHERE id = 'QT'"), "From the room");
            exec("UPDATE task SET name = 'Other' WHERE id = 'QT'");
        }
    }
}

// A snapshot that binds the room to the project it names (a newcomer's) re-keys the room in the
// rebuild's own commit: what was written under that project before is retired, and a page write
// the moment the rows are here is this member's edit, still to be sent.
TEST_F(SnapshotBootstrapTest, ASnapshotBindingTheRoomToItsProjectRekeysTheRoomInTheSameCommit) {
    exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('CLOUD', 'CLOUD', 'O');"
         "UPDATE project SET mcp_token = '' WHERE id = 'Q';"
         "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor) "
         "VALUES ('me:1', 'Q', 'me', 1, NULL, 'update', 'task', 'QT', '{\"patch\":{\"name\":\"Before\"}}', 'user')");
    ASSERT_TRUE(bootstrap(current("Q"), 33, "CLOUD"));
    EXPECT_EQ(rows("SELECT project_id || ' ' || last_seq FROM sync_state WHERE cloud_project_id = 'CLOUD'"),
              std::vector<std::string>{"Q 33"});
    EXPECT_EQ(text("SELECT seq FROM sync_op WHERE op_id = 'me:1'"), "-1");
}

TEST_F(SnapshotBootstrapTest, RowOfAnotherProjectRefusesTheWholeSnapshot) {
    auto state = current();
    nlohmann::json stolen = row_of(state, "task", "T1");
    stolen["id"] = "QT";
    state.tables["task"].push_back(stolen);
    auto done = bootstrap(state, 4);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().to_string().find("targets a row of another project"), std::string::npos) << done.error();
    EXPECT_EQ(text("SELECT phase_id FROM task WHERE id = 'QT'"), "QPH");
    EXPECT_EQ(count("sync_conflict"), 1);
}

// A validly sealed snapshot, its sealer named an editor, that lists only some of the rows to a
// member holding the room at its floor: those that verified operations of the room created at or
// below it, and that no operation deleted, are not taken away; the snapshot is refused and the rows
// and the watermark stay. A row a verified delete removed, or one no operation of the room holds,
// goes as before.
TEST_F(SnapshotBootstrapTest, APartialSnapshotMayNotTakeAwayRowsTheRoomsVerifiedOperationsHold) {
    exec("UPDATE sync_state SET last_seq = 9 WHERE project_id = 'P'");
    const auto verified = [&](std::string op_id, std::int64_t seq, std::string_view kind, std::string entity_id) {
        log_op(std::move(op_id), seq, kind, "task", std::move(entity_id), {{"row", {{"id", "x"}}}});
    };
    verified("dev-b:1", 2, "create", "T1");
    // Every other number up to the floor taken here too: the member holds the room there.
    for (std::int64_t seq : {1, 3, 4, 5, 6, 7, 8, 9}) {
        log_op(fmt::format("dev-b:{}", 10 + seq), seq, "update", "task", "T2", {{"patch", {{"status", "done"}}}});
    }
    exec("UPDATE sync_op SET verified_at = 'now'");
    auto only_project = current();
    only_project.tables = {{"project", only_project.tables["project"]}, {"phase", only_project.tables["phase"]}};
    auto refused = bootstrap(only_project, 9, "P", "editor");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Conflict) << refused.error();
    EXPECT_NE(refused.error().to_string().find("leaves out 1 rows that verified operations of the room hold (first: task T1)"),
              std::string::npos) << refused.error();
    EXPECT_EQ(tasks(), (std::vector<std::string>{"T1:First", "T2:Second"}));
    EXPECT_EQ(text("SELECT kind || '|' || entity || '|' || entity_id FROM sync_conflict"), "integrity|snapshot|9");

    // Deleted by a verified operation: the snapshot may leave it out.
    exec("DELETE FROM sync_op WHERE seq = 3");
    verified("dev-b:2", 3, "delete", "T1");
    exec("DELETE FROM sync_conflict");
    auto done = bootstrap(only_project, 9, "P", "editor");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tasks(), std::vector<std::string>{});
}

// A member away while the room deleted a row holds its verified create and no delete: a snapshot
// above its watermark that lacks the row may be the room's deletion it missed, and is taken
// whoever sealed it. So is one at its watermark, where the gateway names no sealer (this member's
// rows may stand on an earlier snapshot's word) or names it maintainer, or where this member never
// took some numbers after the create (an earlier snapshot covered them). One a gateway names an
// editor's, to a member that took every operation after the create up to the floor, is refused as
// withholding the row.
TEST_F(SnapshotBootstrapTest, ASnapshotAboveTheWatermarkMayLeaveOutRowsTheRoomDeletedMeanwhile) {
    struct Case {
        const char* name;
        std::int64_t last_seq;
        std::int64_t covered_to;  // the numbers above the create up to this an earlier snapshot covered
        std::optional<std::string> sealer;
        bool taken;
    };
    const Case cases[] = {
        {"maintainer, member away below the floor", 4, 2, "maintainer", true},
        {"editor, member away below the floor", 4, 2, "editor", true},
        {"not named, member away below the floor", 4, 2, std::nullopt, true},
        {"maintainer, member holds every operation to the floor", 9, 2, "maintainer", true},
        {"not named, member holds every operation to the floor", 9, 2, std::nullopt, true},
        {"editor, member holds every operation to the floor", 9, 2, "editor", false},
        {"maintainer, member at the floor lacks what an earlier snapshot covered", 9, 5, "maintainer", true},
        {"editor, member at the floor lacks what an earlier snapshot covered", 9, 5, "editor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM sync_op; DELETE FROM sync_conflict; DELETE FROM task WHERE phase_id = 'PH1';"
             "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T1', 'PH1', 'First', 'pending', 1),"
             " ('T2', 'PH1', 'Second', 'pending', 2)");
        exec(fmt::format("UPDATE sync_state SET last_seq = {} WHERE project_id = 'P'", c.last_seq));
        log_op("dev-b:1", 2, "create", "task", "T1", {{"row", {{"id", "x"}}}});
        for (std::int64_t seq = c.covered_to + 1; seq <= c.last_seq; ++seq) {
            log_op(fmt::format("dev-b:{}", seq), seq, "update", "task", "T2", {{"patch", {{"status", "done"}}}});
        }
        exec("UPDATE sync_op SET verified_at = 'now'");
        auto state = current();
        drop_row(state, "task", "T1");
        auto done = bootstrap(state, 9, "P", c.sealer);
        if (c.taken) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(tasks(), std::vector<std::string>{"T2:Second"});
            EXPECT_EQ(text("SELECT last_seq FROM sync_state WHERE project_id = 'P'"), "9");
            EXPECT_EQ(count("sync_conflict"), 0);
        } else {
            ASSERT_FALSE(done);
            EXPECT_NE(done.error().to_string().find("leaves out 1 rows that verified operations of the room hold"),
                      std::string::npos) << done.error();
            EXPECT_EQ(tasks(), (std::vector<std::string>{"T1:First", "T2:Second"}));
            EXPECT_EQ(text("SELECT last_seq FROM sync_state WHERE project_id = 'P'"), std::to_string(c.last_seq));
        }
    }
}

// A row this device only changed, the change not sent yet, that a maintainer's snapshot above the
// watermark lacks was deleted by the room: it goes here too (its change then settles against the
// deletion, as on every other member). A row this device made and has not sent stays.
TEST_F(SnapshotBootstrapTest, AnUnsentChangeKeepsNoRowTheRoomDeleted) {
    exec("UPDATE sync_state SET last_seq = 4 WHERE project_id = 'P'");
    log_op("dev-b:1", 2, "create", "task", "T1", {{"row", {{"id", "x"}}}});
    exec("UPDATE sync_op SET verified_at = 'now'");
    log_op("mine:1", std::nullopt, "update", "task", "T1", {{"base", nlohmann::json::object()}, {"patch", {{"name", "Mine"}}}});
    exec("INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T9', 'PH1', 'Unsent', 'pending', 9)");
    log_op("mine:2", std::nullopt, "create", "task", "T9", {{"row", {{"id", "T9"}}}});
    auto state = current();
    drop_row(state, "task", "T1");
    drop_row(state, "task", "T9");
    auto done = bootstrap(state, 9, "P", "maintainer");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tasks(), (std::vector<std::string>{"T2:Second", "T9:Unsent"}));
}

// Row stamps are set by each device's own operations: a snapshot not named a maintainer's may not
// give a row a create made here another `created_at` than that create's; one a gateway names an
// editor's may not move an `updated_at` with nothing else of the row changed, to a member holding
// the room at its floor. Refused, nothing of it is written. A row no create made here (laid from
// an earlier snapshot, or older than the log), an `updated_at` to a member behind (a change and its
// undoing it missed), a maintainer's, chain heads of any device from any sealer (hints, which hold
// nothing back), and a real change with its stamp are taken.
TEST_F(SnapshotBootstrapTest, ASnapshotBelowAMaintainerMayNotSetARowsStampsButAnyChainHeadIsTaken) {
    const std::string mine = util::base64::encode(std::string(32, '\x01'));
    const std::string forged = util::base64::encode(std::string(32, '\x07'));
    const std::string verified = util::base64::encode(std::string(32, '\x02'));
    struct Case {
        const char* name;
        std::optional<std::string> sealer;
        std::function<void(wire::SnapshotState&)> alter;
        const char* refusal;  // nullptr: taken
        std::int64_t last_seq = 4;
    };
    const Case cases[] = {
        {"editor gives the maintainer's device a forged head", "editor", [&](auto& s) { s.chain_heads["dev-m"] = forged; },
         nullptr},
        {"unnamed sealer gives a forged head", std::nullopt, [&](auto& s) { s.chain_heads["dev-m"] = forged; }, nullptr},
        {"editor gives a device this member holds no head of one", "editor",
         [&](auto& s) { s.chain_heads["dev-n"] = forged; }, nullptr},
        {"editor rewrites the created_at a create made here gave", "editor",
         [&](auto& s) { row_of(s, "task", "T1")["created_at"] = "2001-01-01T00:00:00.000Z"; },
         "would set created_at of task T1"},
        {"unnamed sealer rewrites the created_at a create made here gave", std::nullopt,
         [&](auto& s) { row_of(s, "task", "T1")["created_at"] = "2001-01-01T00:00:00.000Z"; },
         "would set created_at of task T1"},
        {"unnamed sealer rewrites the created_at of a row no create made here", std::nullopt,
         [&](auto& s) { row_of(s, "task", "T2")["created_at"] = "2001-01-01T00:00:00.000Z"; }, nullptr},
        {"editor moves an updated_at alone, to a member at the floor", "editor",
         [&](auto& s) { row_of(s, "task", "T2")["updated_at"] = "2001-01-01T00:00:00.000Z"; },
         "would set updated_at of task T2", 9},
        {"editor moves an updated_at alone, to a member behind", "editor",
         [&](auto& s) { row_of(s, "task", "T2")["updated_at"] = "2001-01-01T00:00:00.000Z"; }, nullptr},
        {"unnamed sealer moves an updated_at alone, to a member at the floor", std::nullopt,
         [&](auto& s) { row_of(s, "task", "T2")["updated_at"] = "2001-01-01T00:00:00.000Z"; }, nullptr, 9},
        {"maintainer sets a head and stamps", "maintainer",
         [&](auto& s) {
             s.chain_heads["dev-m"] = forged;
             row_of(s, "task", "T1")["created_at"] = "2001-01-01T00:00:00.000Z";
         },
         nullptr},
        {"editor sets its own head", "editor", [&](auto& s) { s.chain_heads["dev-s"] = forged; }, nullptr},
        {"editor carries a head this member verified", "editor", [&](auto& s) { s.chain_heads["dev-m"] = verified; }, nullptr},
        {"editor carries a change with its stamp", "editor",
         [&](auto& s) {
             row_of(s, "task", "T2")["name"] = "Renamed";
             row_of(s, "task", "T2")["updated_at"] = "2031-01-01T00:00:00.000Z";
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(fmt::format("DELETE FROM sync_op; DELETE FROM sync_conflict; DELETE FROM sync_chain_head;"
                         "UPDATE sync_state SET last_seq = {} WHERE project_id = 'P';", c.last_seq) +
             "UPDATE task SET name = 'Second', created_at = '2020-01-01T00:00:00.000Z', "
             "updated_at = '2020-01-01T00:00:00.000Z' WHERE id IN ('T1', 'T2')");
        exec(fmt::format("INSERT INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) "
                         "VALUES ('P', 'dev-m', '{}', 3, 'now')", mine));
        log_op("dev-m:1", 2, "update", "task", "T0", {{"patch", {{"name", "x"}}}});
        exec(fmt::format("UPDATE sync_op SET device_id = 'dev-m', op_hash = '{}', verified_at = 'now'", verified));
        // T1's create came from the room: its `created_at` is that create's.
        log_op("dev-k:1", 1, "create", "task", "T1", {{"row", {{"id", "T1"}, {"created_at", "2020-01-01T00:00:00.000Z"}}}});
        const auto before = rows("SELECT id, name, created_at, updated_at FROM task WHERE phase_id = 'PH1' ORDER BY id");
        auto state = current();
        c.alter(state);
        auto done = bootstrap(state, 9, "P", c.sealer);
        if (!c.refusal) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(text("SELECT last_seq FROM sync_state WHERE project_id = 'P'"), "9");
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().to_string().find(c.refusal), std::string::npos) << done.error();
        EXPECT_TRUE(done.error().to_string().starts_with("NOT_PERMITTED: ")) << done.error();
        EXPECT_EQ(rows("SELECT id, name, created_at, updated_at FROM task WHERE phase_id = 'PH1' ORDER BY id"), before);
        EXPECT_EQ(text("SELECT op_hash FROM sync_chain_head WHERE device_id = 'dev-m'"), mine);
        EXPECT_EQ(text("SELECT last_seq FROM sync_state WHERE project_id = 'P'"), std::to_string(c.last_seq));
        EXPECT_EQ(count("sync_conflict"), 1);
    }
}

// Whoever sealed it, a snapshot's heads are hints (no seq), and so become the heads this member
// verified at or below its floor, and the zero head of a listed device it holds none of: a
// device's next operation above the floor may supersede them. A head verified above the floor
// stays as it is. Held operations at or below the floor go with the snapshot; those above it stay.
TEST_F(SnapshotBootstrapTest, ChainHeadsAtOrBelowTheFloorBecomeHintsAndHeldOperationsBelowItGo) {
    const std::string mine = util::base64::encode(std::string(32, '\x01'));
    const std::string later = util::base64::encode(std::string(32, '\x04'));
    const std::string carried = util::base64::encode(std::string(32, '\x03'));
    exec(fmt::format("INSERT INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) VALUES "
                     "('P', 'dev-m', '{0}', 3, 'now'), ('P', 'dev-k', '{0}', 5, 'now'), ('P', 'dev-late', '{1}', 12, 'now')",
                     mine, later));
    exec("INSERT INTO sync_held_op (room_id, op_id, seq, device_id, entity, entity_id, reason, wire_op) VALUES "
         "('C', 'dev-m:4', 8, 'dev-m', 'task', 'T1', 'missing_predecessor', '{}'), "
         "('C', 'dev-m:5', 11, 'dev-m', 'task', 'T1', 'missing_predecessor', '{}')");
    auto state = current();
    state.chain_heads = {{"dev-s", carried}, {"dev-k", carried}, {"dev-late", carried}};
    auto done = bootstrap_from_snapshot({main(), &version(), main_path().parent_path(), "P", nullptr, "editor", "C",
                                         {"dev-m", "dev-new", "dev-s"}},
                                        state, 9);
    ASSERT_TRUE(done) << done.error();
    const std::string zero = util::base64::encode(std::string(32, '\0'));
    EXPECT_EQ(rows("SELECT device_id, op_hash, IFNULL(seq, 'hint') FROM sync_chain_head ORDER BY device_id"),
              (std::vector<std::string>{"dev-k|" + carried + "|hint", "dev-late|" + later + "|12",
                                        "dev-m|" + mine + "|hint", "dev-new|" + zero + "|hint",
                                        "dev-s|" + carried + "|hint"}));
    EXPECT_EQ(rows("SELECT op_id FROM sync_held_op"), (std::vector<std::string>{"dev-m:5"}));
}

// A row this device deleted and has not sent the deletion of stays deleted, though the snapshot
// (sealed before the room saw the deletion) still carries it: the outbox deletes it in the room.
TEST_F(SnapshotBootstrapTest, AnUnsentDeleteStaysDeletedOverASnapshotThatStillCarriesTheRow) {
    auto state = current();
    exec("DELETE FROM task WHERE id = 'T2'");
    log_op("mine:1", std::nullopt, "delete", "task", "T2", nlohmann::json::object());
    auto done = bootstrap(state, 9, "P", "maintainer");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tasks(), std::vector<std::string>{"T1:First"});
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE seq IS NULL AND kind = 'delete'"), "1");
}

// An unsent reorder is laid back as an update of the task's order would be, stamp included.
TEST_F(SnapshotBootstrapTest, AnUnsentReorderIsLaidBackOverTheRebuiltTask) {
    auto state = current();
    log_op("mine:1", std::nullopt, "domain", "task", "PH1",
           {{"name", "reorder_tasks"}, {"args", {{"phase_id", "PH1"}, {"orders", {{{"id", "T2"}, {"order", 7}}}}}}});
    auto done = bootstrap(state, 9, "P", "maintainer");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(text("SELECT task_order || ' ' || updated_at FROM task WHERE id = 'T2'"), "7 2030-01-01T00:00:00.000Z");
}

TEST_F(SnapshotBootstrapTest, ReplaySkipsWhatCannotApplyAndDropsItsFieldConflicts) {
    exec("INSERT INTO task_comment (id, task_id, author_kind, body) VALUES ('C1', 'T1', 'human', 'hello')");
    log_op("dev-b:1", 21, "update", "task_comment", "C1", {{"base", nlohmann::json::object()}, {"patch", {{"body", "x"}}}});
    log_op("dev-b:2", 22, "update", "task", "T1", {{"base", {{"name", "Not what is here"}}}, {"patch", {{"name", "Later"}}}});
    exec("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor) "
         "VALUES ('dev-b:3', 'P', 'dev-b', 3, 23, 'update', 'task', 'T1', 'not json', 'user')");
    auto done = bootstrap(current(), 20);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "Later");
    EXPECT_EQ(rows("SELECT op_id, kind, losing_value FROM sync_conflict"),
              (std::vector<std::string>{"dev-b:3|integrity|stored sync_op row is unreadable (kind or payload)",
                                        "dev-b:1|integrity|task_comment: append-only entity, update ops are not permitted"}));
}

TEST_F(SnapshotBootstrapTest, PendingEditsAreLaidBackOverTheRebuiltRow) {
    log_op("mine:1", std::nullopt, "update", "task", "T1",
           {{"base", nlohmann::json::object()}, {"patch", {{"name", "Mine"}, {"no_such_column", 1}}}});
    auto state = current();
    row_of(state, "task", "T1")["name"] = "Room";
    ASSERT_TRUE(bootstrap(state, 3));
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "Mine");
    EXPECT_EQ(text("SELECT updated_at FROM task WHERE id = 'T1'"), "2030-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace kestrune::sync::engine
