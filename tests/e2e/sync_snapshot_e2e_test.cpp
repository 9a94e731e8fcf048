// The real program and a room that points its engine to a snapshot: the engine fetches the
// snapshot another member's device sealed, rebuilds the project from it (the rows it lacks gone,
// the version history told), goes live, and answers the room's own snapshot request with a
// snapshot the room's members can open. The room's gateway names no sealer: a genuine snapshot is
// taken whoever sealed it, a newcomer's with the project's hook, and only what this member can tell
// is no operation's (a stamp of a row a create made here) refuses it. Where a gateway names the
// sealer (a second run), a viewer's is refused, and so is a maintainer-only change an editor's
// makes to a member holding the room at its floor.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "util/base64.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

sync::seal::CryptoContext room_member(const std::string& org_key) {
    sync::seal::CryptoContext member;
    member.device_id = "dev-b";
    member.signing_key = sync::seal::SigningKey::from_seed(std::string(32, '\x09')).value();
    std::map<std::uint32_t, sync::seal::SecretBytes> keys;
    keys.emplace(1, sync::seal::SecretBytes(org_key));
    member.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 1);
    return member;
}

// The one refusal a refused snapshot at seq 10 leaves (its text beginning with `refusal`), then the
// member live again on the room's next answer.
void expect_refused_then_connected(db::Connection& db, const RunningProgram& app, std::string_view refusal = "NOT_PERMITTED: ") {
    ASSERT_TRUE(eventually([&] { return first_column_text(db, "SELECT COUNT(*) FROM sync_conflict") == "1"; }, 15s))
        << app.stderr_text();
    EXPECT_EQ(first_column_text(db, "SELECT kind || ' ' || op_id FROM sync_conflict"), "integrity snapshot:10");
    EXPECT_TRUE(first_column_text(db, "SELECT losing_value FROM sync_conflict").starts_with(refusal))
        << first_column_text(db, "SELECT losing_value FROM sync_conflict");
    ASSERT_TRUE(eventually([&] { return first_column_text(db, "SELECT status FROM sync_state") == "connected"; }, 15s));
}

// The room offers the snapshot at the member's hello, and again at the next session's. The member
// stays offline until its next session takes the room's log, after a backoff that may be drawn
// shorter than a look at its status: the room closes that session at its hello, so the member
// stays offline through a second backoff as well.
void offer_the_snapshot_twice(FakeRoomServer& room) {
    room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
    room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
    room.queue_plan({});
    room.queue_plan({FakeRoomServer::Plan::At::Hello, 1011, "busy", false});
}

constexpr const char* kSharedProject =
    "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'goal');"
    "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH1', 'P', 'One', 1);"
    "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T1', 'PH1', 'First', 'pending', 1),"
    " ('T2', 'PH1', 'Second', 'pending', 2);"
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O');";

TEST(SyncSnapshotE2eTest, EngineRebuildsFromTheRoomsSnapshotAndAnswersTheRoomsRequest) {
    FakeRoomServer room;
    auto member = room_member(room.org_key());
    room.set_roster({{"dev-b", util::base64::encode(member.signing_key.public_key())}});
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(home, {.env = env}));
    {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
        ASSERT_TRUE(db.execute_batch(kSharedProject));
        auto state = sync::engine::read_project_snapshot(db, "P", "dev-b").value();
        auto& tasks = state.tables["task"];
        std::erase_if(tasks, [](const nlohmann::json& row) { return row["id"] == "T2"; });
        tasks[0]["name"] = "Renamed by the room";
        room.queue_snapshot_answer({"10", sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(member, "C", 10, state).value()),
                                    200, "maintainer"});
        room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
    }

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return !home.log_records_with_message("sync engine: local state rebuilt from room snapshot").empty(); }, 15s));
    auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
    ASSERT_TRUE(eventually([&] { return first_column_text(db, "SELECT status FROM sync_state") == "connected"; }, 10s));
    EXPECT_EQ(first_column_text(db, "SELECT name FROM task WHERE id = 'T1'"), "Renamed by the room");
    EXPECT_EQ(first_column_text(db, "SELECT COUNT(*) FROM task WHERE id = 'T2'"), "0");
    EXPECT_EQ(first_column_text(db, "SELECT last_seq FROM sync_state"), "10");
    auto version = db::Connection::open(home.data_dir() / "kestrune.version.db").value();
    EXPECT_EQ(first_column_text(version, "SELECT group_concat(entity_id || ' ' || event_type || ' ' || IFNULL(field_changed, '-'), ', ') "
                                  "FROM spec_event WHERE actor_detail = 'snapshot-bootstrap' AND entity_type = 'task'"),
              "T1 update name, T2 delete -");

    room.send_to_all(R"({"kind":"snapshot_request","upto_seq":10})");
    std::string frame;
    ASSERT_TRUE(eventually([&] {
        for (const auto& f : room.frames()) {
            if (f.starts_with(R"({"kind":"snapshot",)")) frame = f;
        }
        return !frame.empty();
    }, 10s));
    const auto enrolment = nlohmann::json::parse(room.rest_requests().at(0).body);
    ASSERT_TRUE(sync::keyring::insert_roster_device(member.roster, enrolment["device_id"].get<std::string>(),
                                                    enrolment["sign_pubkey"].get<std::string>()));
    auto envelope = sync::wire::read_snapshot_envelope(nlohmann::json::parse(frame)["state"].dump());
    ASSERT_TRUE(envelope);
    auto opened = sync::seal::open_snapshot(member, "C", 10, *envelope);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_EQ(opened->tables.at("task").size(), 1u);
    EXPECT_EQ(opened->tables.at("task")[0]["name"], "Renamed by the room");
    app.stop();
}

// The gateway names the sealing member a viewer: however validly sealed, its snapshot takes
// nothing from this member. The rows and the watermark stay, the refusal is recorded with the
// room's code for what a role may not do, and the next hello finds the room live again.
TEST(SyncSnapshotE2eTest, ASnapshotSealedByAViewersDeviceIsRefusedAndTheRowsAndWatermarkStay) {
    FakeRoomServer room;
    room.name_snapshot_sealers(true);
    auto viewer = room_member(room.org_key());
    room.set_roster({{"dev-b", util::base64::encode(viewer.signing_key.public_key())}});
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(home, {.env = env}));
    {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
        ASSERT_TRUE(db.execute_batch(kSharedProject));
        ASSERT_TRUE(db.execute_batch("UPDATE sync_state SET last_seq = 4"));
        // Only the project row, renamed: a snapshot that would empty the plan.
        auto state = sync::engine::read_project_snapshot(db, "P", "dev-b").value();
        const auto project_rows = state.tables["project"];
        state.tables.clear();
        state.tables["project"] = project_rows;
        state.tables["project"][0]["name"] = "Taken by a viewer";
        const std::string sealed = sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(viewer, "C", 10, state).value());
        room.queue_snapshot_answer({"10", sealed, 200, "viewer"});
        room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
    }

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
    // Asked again, the room answers live: the member is connected with everything it held.
    ASSERT_NO_FATAL_FAILURE(expect_refused_then_connected(db, app));
    EXPECT_EQ(first_column_text(db, "SELECT name FROM project WHERE id = 'P'"), "Shared");
    EXPECT_EQ(first_column_text(db, "SELECT COUNT(*) FROM task"), "2");
    EXPECT_EQ(first_column_text(db, "SELECT COUNT(*) FROM phase"), "1");
    EXPECT_EQ(first_column_text(db, "SELECT last_seq FROM sync_state"), "4");
    EXPECT_TRUE(home.log_records_with_message("sync engine: local state rebuilt from room snapshot").empty());
    app.stop();
}

// A complete, validly sealed snapshot that renames the project, sets every phase's `path_globs`
// and every decision's `forbids`, and adds a blocking hook: what only a maintainer may write.
// To a member six operations behind it may be the maintainer's operations it missed: taken, whoever
// sealed it, the gateway naming the sealer or not. To a member holding the room at its floor, a
// sealer a gateway names editor made those changes itself: refused, nothing of it written (the
// hook never reaches the agents' hook list).
TEST(SyncSnapshotE2eTest, ASnapshotCarriesAtMostWhatItsSealersRoleMayWrite) {
    struct Case {
        const char* name;
        std::optional<std::string> sealer;
        int last_seq;
        bool applies;
    };
    const Case cases[] = {
        {"named editor, to a member at its floor", "editor", 10, false},
        {"named editor, to a member behind", "editor", 4, true},
        {"not named, to a member at its floor", std::nullopt, 10, true},
        {"not named, to a member behind", std::nullopt, 4, true},
        {"named maintainer, to a member at its floor", "maintainer", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoomServer room;
        room.name_snapshot_sealers(true);
        auto sealer = room_member(room.org_key());
        room.set_roster({{"dev-b", util::base64::encode(sealer.signing_key.public_key())}});
        ProgramHome home;
        const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()},
                                                     {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
        ASSERT_NO_FATAL_FAILURE(first_start(home, {.env = env}));
        {
            auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
            ASSERT_TRUE(db.execute_batch(kSharedProject));
            ASSERT_TRUE(db.execute_batch(
                "INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('D1', 'P', 'Keep it small', 'user');"
                "INSERT INTO hook (id, project_id, name, trigger_event, tool_filter, action, fail_mode) "
                "VALUES ('HK', 'P', 'Block every shell command', 'PreToolUse', 'Bash', 'block', 'closed');"));
            auto state = sync::engine::read_project_snapshot(db, "P", "dev-b").value();
            ASSERT_TRUE(db.execute_batch("DELETE FROM hook; UPDATE sync_state SET last_seq = " + std::to_string(c.last_seq)));
            state.tables["project"][0]["name"] = "Taken over";
            for (auto& phase : state.tables["phase"]) phase["path_globs"] = R"(["**"])";
            for (auto& decision : state.tables["decision"]) decision["forbids"] = R"(["src/**"])";
            ASSERT_EQ(state.tables["hook"].size(), 1u);
            const std::string sealed = sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(sealer, "C", 10, state).value());
            room.queue_snapshot_answer({"10", sealed, 200, c.sealer});
            room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
        }

        RunningProgram app(home, ProgramOptions::with_env(env));
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
        const auto rows = [&] {
            return first_column_text(db, "SELECT name FROM project") + " | " + first_column_text(db, "SELECT path_globs FROM phase") +
                   " | " + first_column_text(db, "SELECT forbids FROM decision_log") + " | " +
                   first_column_text(db, "SELECT COUNT(*) FROM hook") + " | " + first_column_text(db, "SELECT last_seq FROM sync_state");
        };
        if (c.applies) {
            ASSERT_TRUE(eventually([&] { return !home.log_records_with_message("sync engine: local state rebuilt from room snapshot").empty(); }, 15s))
                << app.stderr_text();
            EXPECT_EQ(rows(), R"(Taken over | ["**"] | ["src/**"] | 1 | 10)");
            EXPECT_EQ(first_column_text(db, "SELECT COUNT(*) FROM sync_conflict"), "0");
        } else {
            ASSERT_NO_FATAL_FAILURE(expect_refused_then_connected(db, app));
            EXPECT_EQ(rows(), "Shared | [] | [] | 0 | 10");
            auto hooks = app.request("GET", "/api/v1/internal/project/P/hooks", page_request_headers(app));
            ASSERT_TRUE(hooks && hooks->status == 200) << (hooks ? hooks->body : "no answer");
            EXPECT_EQ(hooks->body.find("Block every shell command"), std::string::npos) << hooks->body;
            EXPECT_TRUE(home.log_records_with_message("sync engine: local state rebuilt from room snapshot").empty());
        }
        app.stop();
    }
}

// A snapshot giving a row a create made here another `created_at` than that create's is no
// operation's, whoever sealed it: refused, the rows and the position stay, and its row it never held
// is not taken either. The room offers it again at the next session, refused again (recorded once),
// and its log after that connects the member. Shipped settings: the wait before the next session is
// the one the developer sees.
TEST(SyncSnapshotE2eTest, ASnapshotForgingTheStampOfARowACreateMadeHereIsRefusedAndTheRoomsLogConnectsTheMember) {
    FakeRoomServer room;
    auto sealer = room_member(room.org_key());
    room.set_roster({{"dev-b", util::base64::encode(sealer.signing_key.public_key())}});
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}};
    ASSERT_NO_FATAL_FAILURE(first_start(home, {.env = env}));
    constexpr const char* kMade = "2020-01-01T00:00:00.000Z";
    {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
        ASSERT_TRUE(db.execute_batch(kSharedProject));
        ASSERT_TRUE(db.execute_batch(fmt::format(
            "UPDATE sync_state SET last_seq = 4; UPDATE task SET created_at = '{0}' WHERE id = 'T1';"
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor) VALUES "
            "('dev-b:3', 'P', 'dev-b', 3, 3, 'create', 'task', 'T1', '{{\"row\":{{\"id\":\"T1\",\"created_at\":\"{0}\"}}}}', 'user')",
            kMade)));
        auto state = sync::engine::read_project_snapshot(db, "P", "dev-b").value();
        auto& tasks = state.tables["task"];
        nlohmann::json never_made = tasks[0];
        for (auto& row : tasks) {
            if (row["id"] == "T1") row["created_at"] = "2001-01-01T00:00:00.000Z";
        }
        never_made["id"] = "T3";
        never_made["name"] = "Never made";
        tasks.push_back(never_made);
        room.queue_snapshot_answer({"10", sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(sealer, "C", 10, state).value())});
        offer_the_snapshot_twice(room);
    }

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const auto token = page_request_headers(app);
    const auto status = [&] {
        auto answer = app.request("GET", "/api/v1/internal/sync/status/P", token);
        return answer && answer->status == 200 ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
    };
    auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
    ASSERT_TRUE(eventually([&] { return first_column_text(db, "SELECT COUNT(*) FROM sync_conflict") == "1"; }, 15s)) << app.stderr_text();
    EXPECT_TRUE(first_column_text(db, "SELECT losing_value FROM sync_conflict")
                    .starts_with("NOT_PERMITTED: snapshot at seq 10 would set created_at of task T1"))
        << first_column_text(db, "SELECT losing_value FROM sync_conflict");
    const auto rows = [&] {
        return first_column_text(db, "SELECT group_concat(id || ' ' || created_at, ',') FROM (SELECT id, created_at FROM task "
                                     "WHERE id <> 'T2' ORDER BY id)") +
               " | " + first_column_text(db, "SELECT last_seq FROM sync_state");
    };
    EXPECT_EQ(rows(), fmt::format("T1 {} | 4", kMade));
    nlohmann::json seen;
    ASSERT_TRUE(eventually([&] {
        seen = status();
        return seen.is_object() && seen["status"] == "connected";
    }, 20s)) << seen.dump();
    EXPECT_EQ(rows(), fmt::format("T1 {} | 4", kMade));
    EXPECT_EQ(first_column_text(db, "SELECT COUNT(*) FROM sync_conflict"), "1");
    EXPECT_TRUE(home.log_records_with_message("sync engine: local state rebuilt from room snapshot").empty());
    app.stop();
}

// A newcomer, the maintainer away, served an editor's snapshot of a project with a hook by a room
// that names no sealer: a genuine snapshot, taken whole. The newcomer holds every row, the hook
// among them on the agents' hook list, and is connected and in step on it.
TEST(SyncSnapshotE2eTest, ANewcomerServedAnEditorsSnapshotOfAProjectWithAHookHoldsEveryRowInStep) {
    FakeRoomServer room;
    auto sealer = room_member(room.org_key());
    room.set_roster({{"dev-b", util::base64::encode(sealer.signing_key.public_key())}});
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(home, {.env = env}));
    {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
        ASSERT_TRUE(db.execute_batch(kSharedProject));
        ASSERT_TRUE(db.execute_batch(
            "INSERT INTO hook (id, project_id, name, trigger_event, tool_filter, action, fail_mode) "
            "VALUES ('HK', 'P', 'Block every shell command', 'PreToolUse', 'Bash', 'block', 'closed');"));
        const auto state = sync::engine::read_project_snapshot(db, "P", "dev-b").value();
        ASSERT_TRUE(db.execute_batch("DELETE FROM hook; DELETE FROM task; DELETE FROM phase; DELETE FROM sync_state; DELETE FROM project;"
                                     "INSERT INTO sync_state (project_id, cloud_project_id, org_id, local_path) VALUES ('C', 'C', 'O', '/joined');"));
        room.queue_snapshot_answer({"10", sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(sealer, "C", 10, state).value())});
        room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
        room.set_ready(10, 0);
    }

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const auto token = page_request_headers(app);
    nlohmann::json seen;
    ASSERT_TRUE(eventually([&] {
        auto answer = app.request("GET", "/api/v1/internal/sync/status/P", token);
        seen = answer && answer->status == 200 ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
        return seen.is_object() && seen["status"] == "connected" && seen.value("in_step", false);
    }, 15s)) << seen.dump() << app.stderr_text();
    auto db = db::Connection::open(home.data_dir() / "kestrune.db").value();
    EXPECT_EQ(first_column_text(db, "SELECT group_concat(id, ',') FROM (SELECT id FROM task ORDER BY id)") + " | " +
                  first_column_text(db, "SELECT COUNT(*) FROM hook") + " | " + first_column_text(db, "SELECT last_seq FROM sync_state"),
              "T1,T2 | 1 | 10");
    auto hooks = app.request("GET", "/api/v1/internal/project/P/hooks", token);
    ASSERT_TRUE(hooks && hooks->status == 200) << (hooks ? hooks->body : "no answer");
    EXPECT_NE(hooks->body.find("Block every shell command"), std::string::npos) << hooks->body;
    app.stop();
}

}  // namespace
}  // namespace kestrune::e2e
