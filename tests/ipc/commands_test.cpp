// The desktop-command table: names, the order in which arguments are obtained, and the texts the
// page receives when a name, a registered object or an argument does not fit.
#include "ipc/commands.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "ipc/fake_command_host.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "updater/verified_check.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "support/isolated_home.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::ipc {
namespace {

TEST(DesktopCommands, NamesOutsideTheTableAreLeftUnanswered) {
    for (const std::string name : {"no_such_command", "Wait_For_Boot", "wait_for_boot ", " get_theme_preference", "",
                                   "plugin:dialog|open", "GET_API_BASE"}) {
        auto host = booted_host();
        auto result = call(host, name);
        EXPECT_FALSE(result.handled) << "'" << name << "'";
        EXPECT_FALSE(result.reply.has_value()) << "'" << name << "'";
    }
}

// Before boot registered an object, the commands that need it name the missing key.
TEST(DesktopCommands, MissingRegisteredObjectsAreNamedByKeyAndCommand) {
    struct Case {
        std::string command, args;
        bool with_state, with_pending, with_sidecar;
        std::string key;
    };
    const Case cases[] = {
        {"get_api_base", "{}", false, true, true, "state"},
        {"set_active_project", R"({"projectId":"p1"})", false, true, true, "state"},
        // The registered object comes first in the table, so it is missed before the argument.
        {"set_active_project", "{}", false, true, true, "state"},
        {"store_session_token", "{}", false, true, true, "state"},
        {"get_local_api_token", "{}", false, true, true, "state"},
        {"wait_for_boot", "{}", true, true, true, "gate"},
        {"install_update", R"({"onEvent":7})", true, false, true, "pending"},
        {"get_pending_update", "{}", true, false, true, "pending"},
        {"check_for_update", "{}", true, false, true, "pending"},
        {"stop_sidecar", "{}", true, true, false, "sidecarManager"},
        {"restart_sidecar", "{}", true, true, false, "sidecarManager"},
        {"get_health_status", "{}", true, true, false, "sidecarManager"},
        {"get_health_status", "{}", false, true, true, "state"},
    };
    for (const auto& c : cases) {
        auto host = std::make_shared<FakeHost>();
        if (c.with_state) host->state = std::make_shared<app::AppState>();
        if (c.with_pending) host->pending = std::make_shared<updater::PendingUpdate>();
        if (c.with_sidecar) host->sidecar = std::make_shared<sidecar::ManagedSidecar>();
        auto result = call(host, c.command, c.args);
        ASSERT_TRUE(result.handled) << c.command;
        ASSERT_TRUE(result.reply.has_value()) << c.command;
        EXPECT_FALSE(result.reply->ok) << c.command;
        EXPECT_EQ(result.reply->body, "state not managed for field `" + c.key + "` on command `" + c.command +
                                          "`. You must call `.manage()` before using this command");
    }
}

// Once boot registered everything, no command answers the missing-state text: each gives its own
// answer, or the not-implemented text when its subsystem is not in this build.
TEST(DesktopCommands, EveryCommandAnswersItsOwnAnswerAfterBoot) {
    struct Case {
        std::string command, args;
        bool ok;
        std::string body;
    };
    const Case cases[] = {
        {"get_health_status", "{}", true,
         R"({"gateway_configured":false,"auth_db_available":false,"registry_db_available":false,"clerk_configured":false,"sidecar_status":"stopped","sidecar_reason":null})"},
        {"stop_sidecar", "{}", true, "null"},
        {"get_pending_update", "{}", true, "null"},
        {"install_update", R"({"onEvent":"__CHANGE__"})", false,
         "invalid channel value `__CHANGE__`, expected a string in the `__CHANNEL__:ID` format"},
        {"install_update", R"({"onEvent":"__CHANNEL__:3"})", false, "no pending update; call check_for_update first"},
        {"check_for_update", "{}", false, std::string(updater::kUpdatesNotConfigured)},
    };
    testing::ScopedEnv env;
    env.set("KESTRUNE_CLERK_FRONTEND_API", std::nullopt);
    env.set("KESTRUNE_TEST_RELEASE_HOST", std::nullopt);
    for (const auto& c : cases) {
        auto host = booted_host();
        auto result = call(host, c.command, c.args);
        ASSERT_TRUE(result.reply.has_value()) << c.command;
        EXPECT_EQ(result.reply->ok, c.ok) << c.command;
        EXPECT_EQ(result.reply->body, c.body) << c.command;
    }

    // What the state holds shows in the health answer; an offer found is the pending one.
    auto host = booted_host();
    host->state->gateway_url = "https://gateway.example";
    host->state->registry = std::make_shared<app::GuardedConnection>();
    env.set("KESTRUNE_CLERK_FRONTEND_API", "https://clerk.kestrune.example");
    EXPECT_EQ(call(host, "get_health_status").reply->body,
              R"({"gateway_configured":true,"auth_db_available":false,"registry_db_available":true,"clerk_configured":true,"sidecar_status":"stopped","sidecar_reason":null})");
    // A failed server's reason is in the answer, for a page opened after the failure.
    *host->sidecar->lock_ignoring_poison()->status->lock_ignoring_poison() = sidecar::SidecarStatus::failed("Restart limit exceeded");
    EXPECT_EQ(call(host, "get_health_status").reply->body,
              R"({"gateway_configured":true,"auth_db_available":false,"registry_db_available":true,"clerk_configured":true,"sidecar_status":"failed","sidecar_reason":"Restart limit exceeded"})");
    const std::string offer = R"({"version":"1.0.9","currentVersion":"1.0.8","notes":null,"date":null})";
    updater::ReleaseUpdate release;
    release.info = {"1.0.9", "1.0.8", std::nullopt, std::nullopt};
    ASSERT_TRUE(updater::apply_pending_event(*host->pending, updater::PendingEvent::offered(release.info), release));
    EXPECT_EQ(call(host, "get_pending_update").reply->body, offer);
    // Without a release server the install fails before anything is fetched, and the offer stays.
    EXPECT_EQ(call(host, "install_update", R"({"onEvent":"__CHANNEL__:3"})").reply->body, updater::kUpdatesNotConfigured);
    EXPECT_EQ(call(host, "get_pending_update").reply->body, offer);
    EXPECT_TRUE(host->channel_messages.empty());
    EXPECT_EQ(host->install_teardowns, 0);

    // An offer whose release is missing is dropped rather than left installing: a check may run again.
    auto orphan = booted_host();
    ASSERT_TRUE(updater::apply_pending_event(*orphan->pending, updater::PendingEvent::offered(release.info)));
    EXPECT_EQ(call(orphan, "install_update", R"({"onEvent":"__CHANNEL__:3"})").reply->body,
              "no pending update; call check_for_update first");
    EXPECT_EQ((*orphan->pending->state.lock())->name, updater::UpdateStateName::Idle);
    EXPECT_EQ(call(orphan, "get_pending_update").reply->body, "null");
    EXPECT_EQ(call(orphan, "check_for_update").reply->body, updater::kUpdatesNotConfigured) << "not refused as installing";
}

// The supervisor is read and stopped under the lock it is registered with: a failure shows as
// "failed" without its text, and a poisoned lock reads as "unknown" and refuses the stop.
TEST(DesktopCommands, TheMcpServerSupervisorAnswersUnderItsLock) {
    testing::ScopedEnv env;
    env.set("KESTRUNE_CLERK_FRONTEND_API", std::nullopt);
    const auto sidecar_status_of = [](const std::shared_ptr<FakeHost>& host) {
        return nlohmann::json::parse(call(host, "get_health_status").reply->body)["sidecar_status"];
    };
    auto host = booted_host();
    {
        auto manager = host->sidecar->lock();
        *(*manager)->status->lock_ignoring_poison() = sidecar::SidecarStatus::failed("Restart limit exceeded");
    }
    EXPECT_EQ(sidecar_status_of(host), "failed");
    EXPECT_EQ(call(host, "stop_sidecar").reply->body, "null");
    EXPECT_EQ(sidecar_status_of(host), "stopped");

    try {
        auto held = host->sidecar->lock();
        throw std::runtime_error("a holder failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(sidecar_status_of(host), "unknown");
    auto refused = call(host, "stop_sidecar");
    EXPECT_FALSE(refused.reply->ok);
    EXPECT_EQ(refused.reply->body, "failed to lock sidecar state: poisoned lock: another task failed inside");
}

// Activation is the project service's: an unknown project says so in words, a known one becomes
// the active project.
TEST(DesktopCommands, SetActiveProjectActivatesThroughTheProjectService) {
    testing::TempFolder folder("ipc-activate");
    auto host = booted_host();
    host->state->db = std::make_shared<db::DbMutex>(testing::migrated_main_db(folder / "kestrune.db"));
    app::attach_services(*host->state);
    {
        auto held = db::db_lock_guard(*host->state->db, "test::seed");
        ASSERT_TRUE(held.guard->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"));
    }
    auto unknown = call(host, "set_active_project", R"({"projectId":"p9"})");
    ASSERT_TRUE(unknown.reply.has_value());
    EXPECT_FALSE(unknown.reply->ok);
    EXPECT_EQ(unknown.reply->body, "project not found: p9");
    EXPECT_EQ(host->state->projects->active(), std::nullopt);

    auto known = call(host, "set_active_project", R"({"projectId":"p1"})");
    ASSERT_TRUE(known.reply.has_value());
    EXPECT_TRUE(known.reply->ok) << known.reply->body;
    EXPECT_EQ(known.reply->body, "null");
    EXPECT_EQ(host->state->projects->active(), "p1");
}

TEST(DesktopCommands, ArgumentsThatDoNotFitAreRefusedBeforeTheOperation) {
    struct Case {
        std::string command, args, expected;
    };
    const Case cases[] = {
        {"set_active_project", "{}",
         "invalid args `projectId` for command `set_active_project`: command set_active_project missing required key projectId"},
        {"set_active_project", R"({"projectid":"p1"})",
         "invalid args `projectId` for command `set_active_project`: command set_active_project missing required key projectId"},
        {"set_project_path", R"({"projectId":"p1"})",
         "invalid args `path` for command `set_project_path`: command set_project_path missing required key path"},
        {"set_project_path", R"({"path":"/x"})",
         "invalid args `projectId` for command `set_project_path`: command set_project_path missing required key projectId"},
        {"vazaruzuva_scan_codebase", R"({"path":null})",
         "invalid args `path` for command `vazaruzuva_scan_codebase`: invalid type: null null, expected a string"},
        {"set_crash_reporting", R"({"enabled":"true"})",
         R"(invalid args `enabled` for command `set_crash_reporting`: invalid type: string "true", expected a boolean)"},
        {"set_crash_reporting", "{}",
         "invalid args `enabled` for command `set_crash_reporting`: command set_crash_reporting missing required key enabled"},
        {"set_theme_preference", R"({"preference":1})",
         "invalid args `preference` for command `set_theme_preference`: invalid type: number 1, expected a string"},
        {"store_session_token", R"({"token":["a"]})",
         R"(invalid args `token` for command `store_session_token`: invalid type: array ["a"], expected a string)"},
        {"log_from_frontend", R"({"target":"ui","message":"m"})",
         "invalid args `level` for command `log_from_frontend`: command log_from_frontend missing required key level"},
        {"log_from_frontend", R"({"level":"info","target":"ui"})",
         "invalid args `message` for command `log_from_frontend`: command log_from_frontend missing required key message"},
        {"install_update", "{}",
         "invalid args `onEvent` for command `install_update`: command install_update missing required key onEvent"},
        {"install_update", R"({"onEvent":3})",
         "invalid args `onEvent` for command `install_update`: invalid type: number 3, expected a string"},
        {"install_update", R"({"onEvent":"3"})",
         "invalid channel value `3`, expected a string in the `__CHANNEL__:ID` format"},
        {"install_update", R"({"onEvent":"__CHANNEL__:"})",
         "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
        {"install_update", R"({"onEvent":"__CHANNEL__:12x"})",
         "invalid channel value `__CHANNEL__:12x`, expected a string in the `__CHANNEL__:ID` format"},
        {"install_update", R"({"onEvent":"__channel__:12"})",
         "invalid channel value `__channel__:12`, expected a string in the `__CHANNEL__:ID` format"},
    };
    for (const auto& c : cases) {
        auto host = booted_host();
        auto result = call(host, c.command, c.args);
        ASSERT_TRUE(result.handled) << c.command << " " << c.args;
        ASSERT_TRUE(result.reply.has_value()) << c.command << " " << c.args;
        EXPECT_FALSE(result.reply->ok) << c.command << " " << c.args;
        EXPECT_EQ(result.reply->body, c.expected) << c.args;
        EXPECT_TRUE(host->themed.empty()) << c.command << ": the operation ran";
    }
}

// The codebase scan answers the shaped scan of the folder: the sensitive file left out, the agent
// file leading the imported context, a long README cut with the marker and its secret scrubbed.
TEST(DesktopCommands, TheCodebaseScanShapesTheFolderForUpload) {
    testing::TempFolder folder("ipc-scan");
    const auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((folder.path() / path).parent_path());
        std::ofstream(folder.path() / path) << text;
    };
    const std::string aws = std::string("AKIA") + "QWERTYUIOPASDF12";
    write("package.json", R"({"name":"demo","version":"1.0.0","dependencies":{"react":"^18.0.0"}})");
    write(".env", "SECRET=" + aws + "\n");
    write("docs/CLAUDE.md", "# Agent rules\nKeep tests green.\n");
    write("README.md", "# Demo\nkey " + aws + " here\n" + std::string(20000, 'r'));
    auto host = booted_host();
    auto result = call(host, "vazaruzuva_scan_codebase", nlohmann::json{{"path", folder.path().string()}}.dump());
    ASSERT_TRUE(result.reply.has_value());
    ASSERT_TRUE(result.reply->ok) << result.reply->body;
    const auto shaped = nlohmann::json::parse(result.reply->body);
    std::vector<std::string> members;
    for (const auto& [key, value] : shaped.items()) members.push_back(key);
    EXPECT_EQ(members.size(), 6u);
    EXPECT_EQ(result.reply->body.find(aws), std::string::npos);
    EXPECT_EQ(result.reply->body.find("\".env\""), std::string::npos);
    EXPECT_TRUE(shaped["imported_context"].get<std::string>().starts_with("--- docs/CLAUDE.md ---\n\n"))
        << shaped["imported_context"];
    const auto& files = shaped["selected_file_contents"];
    ASSERT_TRUE(files.contains("README.md")) << result.reply->body.substr(0, 2000);
    EXPECT_TRUE(files["README.md"].get<std::string>().ends_with("\n\n\u2026 (truncated)\n"));
    // The scanner scrubs its items before the shaping sees them, so the README holds the marker
    // already and nothing is left for the shaping's own scrub to count.
    EXPECT_NE(files["README.md"].get<std::string>().find("key [REDACTED:aws_access_key] here"), std::string::npos);
    std::vector<std::string> paths;
    bool readme_truncated = false;
    for (const auto& entry : shaped["manifest"]) {
        paths.push_back(entry["path"]);
        if (entry["path"] == "README.md") readme_truncated = entry["truncated"];
    }
    EXPECT_TRUE(readme_truncated);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "docs/CLAUDE.md");
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end() - 1)) << result.reply->body.substr(0, 2000);

    auto missing = call(host, "vazaruzuva_scan_codebase", R"({"path":"/no/such/folder"})");
    ASSERT_TRUE(missing.reply.has_value());
    EXPECT_FALSE(missing.reply->ok);
    EXPECT_EQ(missing.reply->body, "Invalid project path: No such file or directory");
}

// The agent-activity answer keeps its key order: mcp (last_seen, client_name) before hooks.
TEST(DesktopCommands, AgentActivityAnswersMcpThenHooks) {
    testing::TempFolder folder("ipc-activity");
    auto host = booted_host();
    host->state->db = std::make_shared<db::DbMutex>(testing::migrated_main_db(folder / "kestrune.db"));
    app::attach_services(*host->state);
    {
        auto held = db::db_lock_guard(*host->state->db, "test::seed");
        ASSERT_TRUE(held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2026-01-02T03:04:05.000Z', '2026-01-02T03:04:05.000Z');"));
    }
    EXPECT_EQ(call(host, "get_agent_activity", R"({"projectId":"p1"})").reply->body,
              R"({"mcp":null,"hooks":[{"agent":"claude","last_seen":"2026-01-02T03:04:05.000Z"}]})");
    const auto at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};
    host->state->mcp_activity->record("p1", at, {true, std::nullopt, "1.2"});
    EXPECT_EQ(call(host, "get_agent_activity", R"({"projectId":"p1"})").reply->body,
              R"({"mcp":{"last_seen":"2026-03-01T09:00:00.000Z","client_name":null},)"
              R"("hooks":[{"agent":"claude","last_seen":"2026-01-02T03:04:05.000Z"}]})");
    auto missing = call(host, "get_agent_activity");
    EXPECT_FALSE(missing.reply->ok);
    EXPECT_EQ(missing.reply->body,
              "invalid args `projectId` for command `get_agent_activity`: command get_agent_activity missing required key projectId");
}

// The folder picker answers the folder the dialog gave, unchanged ("~" read as the home folder),
// or null when it was cancelled; only a chosen folder is logged.
TEST(DesktopCommands, TheFolderPickerAnswersTheDialogsChoice) {
    struct Case {
        DialogChoice choice;
        bool ok;
        std::string body;
    };
    const std::string home = platform::profile_dir().value_or("/nowhere").string();
    const Case cases[] = {
        {{DialogChoice::Kind::Path, "~/itsd"}, true, "\"" + home + "/itsd\""},
        {{DialogChoice::Kind::Path, "~"}, true, "\"" + home + "\""},
        {{DialogChoice::Kind::Cancelled, ""}, true, "null"},
        {{DialogChoice::Kind::Path, "/home/u/r\xc3\xa9po \xf0\x9f\x93\x81"}, true, "\"/home/u/r\xc3\xa9po \xf0\x9f\x93\x81\""},
        {{DialogChoice::Kind::Path, "/home/u/missing/../x"}, true, R"("/home/u/missing/../x")"},
        {{DialogChoice::Kind::Path, "relative/dir"}, false,
         "failed to convert folder path: \"relative/dir\" is not a full path; give one that starts with / (or ~/ for your "
         "home folder)"},
        {{DialogChoice::Kind::Path, std::string("/a\0b", 4)}, false, "failed to convert folder path: it contains a NUL character"},
        {{DialogChoice::Kind::OtherLocation, "smb://nas/share"}, false,
         "failed to convert folder path: smb://nas/share is not a local folder"},
    };
    for (const auto& c : cases) {
        auto host = booted_host();
        host->dialog_choice = c.choice;
        logging::Capture logs;
        auto result = call(host, "select_project_directory");
        ASSERT_TRUE(result.reply.has_value()) << c.choice.location;
        EXPECT_EQ(result.reply->ok, c.ok) << c.choice.location;
        EXPECT_EQ(result.reply->body, c.body);
        ASSERT_EQ(host->dialogs.size(), 1u);
        EXPECT_EQ(host->dialogs[0].kind, DialogKind::Folder);
        const auto selected = logs.find("project directory selected");
        if (c.ok && c.choice.kind == DialogChoice::Kind::Path) {
            ASSERT_EQ(selected.size(), 1u);
            EXPECT_EQ(selected[0].target, "kestrune_lib::ipc");
            EXPECT_EQ(*logging::find_field(selected[0], "path"), logging::FieldValue(c.body.substr(1, c.body.size() - 2)));
        } else {
            EXPECT_TRUE(selected.empty()) << c.choice.location;
        }
    }
}

TEST(DesktopCommands, TaskCommandsAnswerFromTheirTaskAndInlineOnesAtOnce) {
    struct Case {
        std::string command;
        bool task;
    };
    const Case cases[] = {
        {"wait_for_boot", true}, {"set_active_project", true}, {"set_theme_preference", true},
        {"get_api_base", false}, {"get_crash_reporting", false}, {"log_from_frontend", false},
    };
    for (const auto& c : cases) {
        auto host = booted_host();
        bool answered = false;
        ASSERT_TRUE(invoke_handler(host, c.command, "{}", [&](Reply) { answered = true; }));
        EXPECT_EQ(host->tasks.size(), c.task ? 1u : 0u) << c.command;
        EXPECT_EQ(answered, !c.task) << c.command;
        host->run_tasks();
        EXPECT_TRUE(answered) << c.command;
    }
}

TEST(DesktopCommands, StateCopiesAndTheBootReport) {
    auto host = booted_host();
    host->state->local_api_token = std::string(64, 'a');
    host->state->ui_capability = std::string(64, 'b');
    host->boot = fail(AppError::internal("quitting"));

    auto unbound = call(host, "get_api_base");
    EXPECT_EQ(unbound.reply->body, "API server has not bound yet");
    EXPECT_FALSE(unbound.reply->ok);
    **host->state->api_address.lock() = app::SocketAddress{"127.0.0.1", 41234};

    struct Case {
        std::string command;
        bool ok;
        std::string body;
    };
    const Case cases[] = {
        {"get_api_base", true, R"("http://127.0.0.1:41234")"},
        {"get_local_api_token", true, "\"" + std::string(64, 'a') + "\""},
        {"get_ui_capability", true, "\"" + std::string(64, 'b') + "\""},
        {"wait_for_boot", false, "quitting"},
    };
    for (const auto& c : cases) {
        auto result = call(host, c.command);
        ASSERT_TRUE(result.reply.has_value()) << c.command;
        EXPECT_EQ(result.reply->ok, c.ok) << c.command;
        EXPECT_EQ(result.reply->body, c.body) << c.command;
    }
}

}  // namespace
}  // namespace kestrune::ipc
