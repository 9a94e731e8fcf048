// The desktop-command table: names, the order in which arguments are obtained, and the texts the
// page receives when a name, a registered object or an argument does not fit.
#include "ipc/commands.hpp"

#include <set>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "ipc/fake_command_host.hpp"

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

TEST(DesktopCommands, MissingRegisteredObjectsAreNamedByKeyAndCommand) {
    struct Case {
        std::string command, args;
        bool with_state;
        std::set<StateKey> registered;
        std::string key;
    };
    const Case cases[] = {
        {"get_api_base", "{}", false, {StateKey::Gate, StateKey::Pending}, "state"},
        {"set_active_project", R"({"projectId":"p1"})", false, {}, "state"},
        // The registered object comes first in the table, so it is missed before the argument.
        {"set_active_project", "{}", false, {}, "state"},
        {"store_session_token", "{}", false, {}, "state"},
        {"get_local_api_token", "{}", false, {}, "state"},
        {"wait_for_boot", "{}", true, {}, "gate"},
        {"install_update", R"({"onEvent":7})", true, {}, "pending"},
        {"get_pending_update", "{}", true, {}, "pending"},
        {"stop_sidecar", "{}", true, {StateKey::Gate, StateKey::Pending}, "sidecarManager"},
        {"get_health_status", "{}", true, {StateKey::Gate, StateKey::Pending}, "sidecarManager"},
        {"get_health_status", "{}", false, {StateKey::SidecarManager}, "state"},
    };
    for (const auto& c : cases) {
        auto host = std::make_shared<FakeHost>();
        if (c.with_state) host->state = std::make_shared<app::AppState>();
        host->registered = c.registered;
        auto result = call(host, c.command, c.args);
        ASSERT_TRUE(result.handled) << c.command;
        ASSERT_TRUE(result.reply.has_value()) << c.command;
        EXPECT_FALSE(result.reply->ok) << c.command;
        EXPECT_EQ(result.reply->body, "state not managed for field `" + c.key + "` on command `" + c.command +
                                          "`. You must call `.manage()` before using this command");
    }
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

// Arguments that fit reach the operation; bodies of subsystems not built yet say so.
TEST(DesktopCommands, FittingArgumentsReachTheOperation) {
    struct Case {
        std::string command, args;
    };
    const Case cases[] = {
        {"install_update", R"({"onEvent":"__CHANNEL__:0"})"},
        {"install_update", R"({"onEvent":"__CHANNEL__:4294967295"})"},
        {"set_active_project", R"({"projectId":"p1"})"},
        {"set_project_path", R"({"projectId":"p1","path":"/tmp"})"},
        {"store_session_token", R"({"token":"t"})"},
        {"clear_active_project", "{}"},
        {"select_project_directory", "{}"},
    };
    for (const auto& c : cases) {
        auto host = booted_host();
        auto result = call(host, c.command, c.args);
        ASSERT_TRUE(result.reply.has_value()) << c.command;
        EXPECT_EQ(result.reply->body, "not implemented: " + c.command) << c.args;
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
    host->boot = std::unexpected(std::string("quitting"));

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
