// The real program watching a small git repository while Claude Code and Codex sessions work on it
// through their installed hook commands (run as the agents run them: /bin/sh -c with the call on
// standard input) and declare their tickets through the MCP routes, and the developer works beside
// them with plain git and an editor. What the record and the receipts then say is read through the
// page's routes and the program's own database.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {

namespace hook_road {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::GitRepo;
using testing::poll_until;
using testing::ProgramHome;
using testing::RunningProgram;

inline constexpr const char* kToken = "tok-hook-road-0123456789";
inline constexpr std::string_view kWatchersStarted = "watcher manager started";
inline constexpr const char* kClaude = ".claude/settings.json";
inline constexpr const char* kCodex = ".codex/hooks.json";

inline std::string joined_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    return joined;
}

// Runs the hook commands of `event` installed in `settings_file` of the repository that the agent
// runs for `tool`, as it runs them: through /bin/sh -c with the call on standard input. What they
// print for the agent is appended to `printed` when given.
inline void run_installed_hooks(const fs::path& repo, const fs::path& home, const std::string& settings_file,
                                const std::string& event, json input, const std::string& tool,
                                std::string* printed = nullptr) {
    std::ifstream in(repo / settings_file);
    const auto settings = json::parse(in);
    input["hook_event_name"] = event;
    input["cwd"] = repo.string();
    input["transcript_path"] = (home / ".claude/projects/repo/session.jsonl").string();
    int ran = 0;
    for (const auto& group : settings["hooks"].value(event, json::array())) {
        std::string matcher = group.value("matcher", "");
        if (matcher.starts_with('^') && matcher.ends_with('$')) matcher = matcher.substr(1, matcher.size() - 2);
        if (!matcher.empty() && matcher != "*" && ("|" + matcher + "|").find("|" + tool + "|") == std::string::npos) {
            continue;
        }
        for (const auto& hook : group["hooks"]) {
            if (hook.value("type", "") != "command") continue;
            const auto run = testing::run_shell(hook["command"].get<std::string>(), input.dump(), home);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            if (printed) *printed += run.out;
            ++ran;
        }
    }
    ASSERT_GT(ran, 0) << event << " has no installed command for " << tool;
}

class HookRoadE2eTest : public ::testing::Test {
protected:
    // Tickets T1, T5 and T6 of project P, linked to the repository with `files` committed; the program
    // runs at its shipped git poll.
    void start_on(const std::vector<std::pair<std::string, std::string>>& files) {
        fs::create_directories(hold_dir());
        home_.env()["KESTRUNE_CONSUMER_HOLD_DIR"] = hold_dir().string();
        for (const auto& [path, content] : files) repo_.write(path, content);
        repo_.commit_all("first");
        app_ = std::make_unique<RunningProgram>(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
            std::string(kToken) + "');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Build', 1);"
            "INSERT INTO task (id, phase_id, name, task_order) VALUES ('T1', 'PH', 'Helpers', 1), "
            "('T5', 'PH', 'Docs', 2), ('T6', 'PH', 'Notes', 3);");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
        for (const char* agent : {"claude-code", "codex"}) {
            auto installed = internal("POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})");
            ASSERT_TRUE(installed);
            ASSERT_EQ(installed->status, 200) << installed->body;
        }
        const std::size_t before = watchers_started();
        auto answer = testing::activate_as_page(*app_, "P");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        ASSERT_TRUE(poll_until([&] { return watchers_started() > before; }, 20s)) << app_->stderr_text();
    }

    fs::path hold_dir() const { return home_.root() / "consumer-hold"; }
    // How often this program's log says the project's watchers are up: an edit from then on is
    // the file watcher's to record.
    std::size_t watchers_started() const { return times_logged(kWatchersStarted); }
    std::size_t times_logged(std::string_view message) const {
        const std::string log = app_->stderr_text();
        std::size_t n = 0;
        for (auto at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) ++n;
        return n;
    }

    std::optional<testing::ClientResponse> internal(const std::string& method, const std::string& path,
                                                    const std::string& body = "") const {
        const std::string capability = testing::fetch_ui_capability(*app_);
        EXPECT_FALSE(capability.empty());
        return app_->request(method, "/api/v1/internal" + path,
                             testing::page_request_headers(*app_, {.capability = capability, .json_body = true}), body);
    }
    // What the MCP server's tools call for the agent.
    json mcp(const std::string& method, const std::string& path, const json& body) const {
        auto answer = app_->request(method, "/api/v1/mcp" + path,
                                    {{"X-Kestrune-Project-Token", kToken}, {"Content-Type", "application/json"}},
                                    body.dump());
        EXPECT_TRUE(answer);
        if (!answer) return nullptr;
        EXPECT_LT(answer->status, 300) << method << " " << path << ": " << answer->body;
        return json::parse(answer->body, nullptr, false);
    }

    // Runs the installed hook commands of `event` that the agent of `settings_file` runs for `tool`.
    void run_hooks(const std::string& event, json input, const std::string& tool = "",
                   const std::string& settings_file = kClaude) {
        run_installed_hooks(repo_.dir(), home_.home(), settings_file, event, std::move(input), tool);
    }

    // A session of the agent whose settings are `settings_file` starts and takes its ticket.
    void start_session(const std::string& session, const std::string& ticket, const std::string& settings_file) {
        run_hooks("SessionStart", {{"session_id", session}, {"source", "startup"}}, "", settings_file);
        mcp("PUT", "/project/active-ticket", {{"task_id", ticket}, {"agent_session_hint", session}});
        mcp("POST", "/work-intent", {{"intent_text", "work on " + ticket}, {"task_id", ticket}, {"agent_session_hint", session}});
        mcp("PUT", "/task/" + ticket, {{"status", "in_progress"}, {"agent_session_hint", session}});
    }
    void move_to_review(const std::string& session, const std::string& ticket) {
        mcp("PUT", "/task/" + ticket, {{"status", "review"}, {"agent_session_hint", session}});
    }

    // Claude Code's Edit of `path` to `content`: the file first, then the hook with the call;
    // `before_report` runs in between.
    void agent_edit(const std::string& session, const std::string& path, const std::string& content,
                    const std::function<void()>& before_report = {}) {
        repo_.write(path, content);
        if (before_report) before_report();
        const std::string absolute = (repo_.dir() / path).string();
        run_hooks("PostToolUse",
                  {{"session_id", session},
                   {"tool_name", "Edit"},
                   {"tool_input", {{"file_path", absolute}, {"old_string", "a"}, {"new_string", "b"}}},
                   {"tool_response", {{"filePath", absolute}}},
                   {"tool_use_id", "toolu_e" + std::to_string(++call_)}},
                  "Edit", kClaude);
    }
    // A command through the agent's shell tool (Claude Code's Bash or Codex's), reported after it ran.
    void agent_command(const std::string& session, const std::string& command, const std::string& settings_file) {
        run_command(command);
        report_shell_call(session, command, settings_file, "call_b" + std::to_string(++call_));
    }
    // A command through the agent's shell tool as the agent runs it: its PreToolUse hooks (which
    // report that the call begins) before the command, its PostToolUse hooks after; `begun`, when
    // given, runs between the PreToolUse hooks and the command, `before_report` once the command has.
    void agent_call(const std::string& session, const std::string& command, const std::string& settings_file,
                    const std::function<void()>& begun = {}, const std::function<void()>& before_report = {}) {
        const std::string id = "call_c" + std::to_string(++call_);
        run_hooks("PreToolUse",
                  {{"session_id", session}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}},
                   {"tool_use_id", id}},
                  "Bash", settings_file);
        if (begun) {
            begun();
            if (::testing::Test::HasFatalFailure()) return;
        }
        run_command(command);
        if (before_report) before_report();
        report_shell_call(session, command, settings_file, id);
    }
    // The PostToolUse hooks of the agent's shell call `id` that ran `command`.
    void report_shell_call(const std::string& session, const std::string& command, const std::string& settings_file,
                           const std::string& id) {
        const json response = settings_file == kCodex
                                  ? json("")
                                  : json{{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}};
        run_hooks("PostToolUse",
                  {{"session_id", session},
                   {"tool_name", "Bash"},
                   {"tool_input", {{"command", command}}},
                   {"tool_response", response},
                   {"tool_use_id", id}},
                  "Bash", settings_file);
    }
    // A command in the project folder, as the developer's terminal or the agent's shell runs it
    // (with an identity for git, as theirs has).
    void run_command(const std::string& command) {
        const auto run = testing::run_shell("cd '" + repo_.dir().string() + "' && export GIT_AUTHOR_NAME=Dev "
                                            "GIT_AUTHOR_EMAIL=dev@example.com GIT_COMMITTER_NAME=Dev "
                                            "GIT_COMMITTER_EMAIL=dev@example.com && " + command,
                                            "", home_.home());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    // The consumer waits at `point` ("queued", "judged") until `release` is called.
    void hold(const std::string& point) { std::ofstream(hold_dir() / ("hold-" + point)); }
    bool wait_held(const std::string& point) {
        return poll_until([&] { return fs::exists(hold_dir() / ("held-" + point)); }, 20s);
    }
    void release(const std::string& point) { fs::remove(hold_dir() / ("hold-" + point)); }

    std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(*db_, sql); }
    std::size_t count(const std::string& where) {
        return std::stoul(rows("SELECT COUNT(*) FROM change_event WHERE " + where).at(0));
    }
    bool wait_count(const std::string& where, std::size_t n, std::chrono::milliseconds timeout = 20s) {
        return poll_until([&] { return count(where) >= n; }, timeout);
    }
    // provenance|session|ticket of the path's working-tree changes, oldest first.
    std::vector<std::string> credits(const std::string& path) {
        return rows("SELECT provenance_class, session_id, matched_task_id FROM change_event WHERE file_path = '" + path +
                    "' AND git_commit_hash IS NULL ORDER BY rowid");
    }
    // Once the watcher stored the change of a file written now, every change it heard of before is
    // stored too: the watcher and the consumer keep the order of arrival.
    void wait_until_changes_before_are_stored(const std::string& marker) {
        repo_.write(marker, "marker\n");
        ASSERT_TRUE(wait_count("file_path = '" + marker + "'", 1)) << joined_lines(rows("SELECT file_path FROM change_event"));
    }

    // The receipt the page builds now for the ticket.
    json built_receipt(const std::string& task) {
        auto built = internal("POST", "/tasks/" + task + "/receipt");
        EXPECT_TRUE(built);
        if (!built) return nullptr;
        EXPECT_EQ(built->status, 200) << built->body;
        return json::parse(built->body, nullptr, false)["receipt"];
    }
    // The ticket's stored receipts, newest first.
    json stored_receipts(const std::string& task) {
        auto listed = internal("GET", "/tasks/" + task + "/receipts");
        if (!listed || listed->status != 200) return json::array();
        return json::parse(listed->body, nullptr, false).value("receipts", json::array());
    }
    // The texts of the receipt's facts.
    static std::vector<std::string> fact_texts(const json& receipt) {
        std::vector<std::string> texts;
        for (const auto& fact : receipt.value("facts", json::array())) texts.push_back(fact.value("fact", ""));
        return texts;
    }
    // The evidence of the receipt's fact whose text starts with `prefix`; null when it has none.
    static json fact_evidence(const json& receipt, std::string_view prefix) {
        for (const auto& fact : receipt.value("facts", json::array()))
            if (fact.value("fact", "").starts_with(prefix)) return fact["evidence"];
        return nullptr;
    }
    static std::vector<std::string> sorted_this_ticket(const json& receipt) {
        auto paths = receipt["sections"]["this_ticket"].get<std::vector<std::string>>();
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // The patch the page is answered for one stored change.
    json change_diff(const std::string& id) {
        auto diff = internal("GET", "/changes/" + id + "/diff");
        EXPECT_TRUE(diff);
        if (!diff) return nullptr;
        EXPECT_EQ(diff->status, 200) << diff->body;
        return json::parse(diff->body, nullptr, false);
    }

    ProgramHome home_{testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    std::unique_ptr<RunningProgram> app_;
    std::unique_ptr<db::Connection> db_;
    int call_ = 0;
};

}  // namespace hook_road
}  // namespace kestrune::e2e
