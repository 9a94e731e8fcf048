// One member's real program for tests that put several programs in one fake room (as a relay):
// its home seeded as a member of the shared project P (room C, organisation O) with its phase PH
// and task T0 (or as a newcomer holding none of it), its device id, the running program and the
// page's request headers.
//
// `shared_rows` gives the synced columns of the shared tables, one text per row in id order, for
// comparing members row for row.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/room_member_seed.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune::testing {

struct RoomMemberOptions {
    std::string seed = kRoomMemberSeed;
    // Run after the seed: a member's cached role, say.
    std::string extra_seed{};
    // Sees the device id before the program starts (to hide it from the roster, say).
    std::function<void(const std::string&)> before_start{};
    // The active organisation its registry holds, for the page's organisation routes (a join).
    std::optional<OrgContextSeed> org_context{};
    // The program's own reconnect delays; otherwise a thousandth of them.
    bool shipped_delays = false;
};

struct RoomMember {
    explicit RoomMember(const FakeRoomServer& room, const RoomMemberOptions& options = {})
        : env{{"KESTRUNE_GATEWAY_URL", room.url()}} {
        if (!options.shipped_delays) env["KESTRUNE_SYNC_DELAY_DIVISOR"] = "1000";
        EXPECT_NO_FATAL_FAILURE(first_start(home, {.env = env, .main_db_seed = options.seed + options.extra_seed,
                                                .org_context = options.org_context}));
        if (auto db = db::Connection::open(home.data_dir() / "kestrune.db")) {
            device_id = db::queries::ensure_device_id(*db).value_or("");
        }
        if (options.before_start) options.before_start(device_id);
        app = std::make_unique<RunningProgram>(home, ProgramOptions::with_env(env));
        EXPECT_TRUE(app->wait_booted()) << app->stderr_text();
        const std::string capability = fetch_ui_capability(*app);
        EXPECT_FALSE(capability.empty());
        // As the page sends its edits.
        headers = page_request_headers(*app, {.capability = capability, .json_body = true, .as_user = true});
    }

    // Ends the program with `sig` (SIGKILL: no chance to settle anything) and starts it again.
    void restart(int sig) {
        app->signal(sig);
        app->wait_exit();
        app = std::make_unique<RunningProgram>(home, ProgramOptions::with_env(env));
        EXPECT_TRUE(app->wait_booted()) << app->stderr_text();
        headers = page_request_headers(*app, {.capability = fetch_ui_capability(*app), .json_body = true, .as_user = true});
    }

    std::string value(const std::string& sql) const { return main_db_text(home, sql); }
    std::string status() const { return value("SELECT status FROM sync_state"); }
    std::string unsent() const { return value("SELECT COUNT(*) FROM sync_op WHERE seq IS NULL"); }
    std::string held() const { return value("SELECT COUNT(*) FROM sync_held_op"); }
    std::optional<ClientResponse> send(const std::string& method, const std::string& path, const std::string& body) {
        return app->request(method, path, headers, body);
    }
    // The answer body of a page edit that must succeed; "" (and a test failure) otherwise.
    std::string edit(const std::string& method, const std::string& path, const std::string& body) {
        auto answer = send(method, path, body);
        EXPECT_TRUE(answer && answer->status / 100 == 2) << method << " " << path << ": " << (answer ? answer->body : "no answer");
        return answer ? answer->body : "";
    }

    // The page's sync badge for the shared project, or an empty object when it does not answer.
    nlohmann::json status_view() {
        auto answer = send("GET", "/api/v1/internal/sync/status/P", "");
        if (!answer || answer->status != 200) return nlohmann::json::object();
        return nlohmann::json::parse(answer->body, nullptr, false);
    }

    std::vector<std::string> shared_rows() const {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db");
        if (!db) return {"(no database)"};
        std::vector<std::string> rows;
        for (const char* sql : {
                 "SELECT 'project', id, name, description, goal_statement, tech_stack, constraints, non_goals, "
                 "drift_threshold, created_at, updated_at FROM project ORDER BY id",
                 "SELECT 'phase', id, project_id, name, phase_order, status, description, acceptance_criteria, "
                 "created_at, updated_at FROM phase ORDER BY id",
                 "SELECT 'task', id, phase_id, name, status, spec, task_order, created_at, updated_at FROM task ORDER BY id",
                 "SELECT 'task_comment', id, task_id, author_kind, author_detail, body, created_at FROM task_comment "
                 "ORDER BY id",
                 "SELECT 'task_report', id, task_id, answer FROM task_report ORDER BY id",
                 "SELECT 'hook', id, name, trigger_event, tool_filter, action, fail_mode FROM hook ORDER BY id",
             }) {
            for (auto& row : query_rows(*db, sql)) rows.push_back(std::move(row));
        }
        return rows;
    }

    // What a failed comparison needs to be told apart: the updates this member holds, in the order
    // it stored them (its own as it wrote them, the others' as they arrived), with their room
    // numbers, and the sync engine's log lines.
    std::string sync_trace() const {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db");
        std::string trace;
        if (db) {
            for (auto& row : query_rows(*db, "SELECT rowid, op_id, COALESCE(seq, '-'), entity, entity_id, "
                                             "json_extract(payload, '$.patch') FROM sync_op WHERE kind = 'update' "
                                             "ORDER BY rowid")) {
                trace += row + "\n";
            }
        }
        std::string log = app ? app->stderr_text() : std::string();
        for (std::size_t at = 0; at < log.size();) {
            const auto end = std::min(log.find('\n', at), log.size());
            const std::string_view line(log.data() + at, end - at);
            if (line.find("sync") != std::string_view::npos) trace += std::string(line) + "\n";
            at = end + 1;
        }
        return trace;
    }

    ProgramHome home;
    std::map<std::string, std::string> env;
    std::string device_id;
    std::unique_ptr<RunningProgram> app;
    std::map<std::string, std::string> headers;
};

// Whether every one of `members` is connected, has sent everything, and stands at the room's head.
inline bool connected_at_head(const FakeRoomServer& room, std::initializer_list<const RoomMember*> members) {
    const std::string head = std::to_string(room.sequenced_ops().size());
    for (const auto* m : members) {
        if (m->status() != "connected" || m->unsent() != "0" || m->value("SELECT last_seq FROM sync_state") != head) return false;
    }
    return true;
}

}  // namespace kestrune::testing
