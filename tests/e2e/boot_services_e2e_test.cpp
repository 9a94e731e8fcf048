// The later boot services of the running program, seen in its log: a clean boot goes through
// every service in order and still reports no alerts; the window is built with the stored theme.
#include <gtest/gtest.h>

#include "app/builtin_config.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

// Runs the real program against a temporary home and judges it from outside, by its IPC answers
// and by the log records and files it leaves behind. Both tests wait for boot before asking
// anything, and stop the program before counting records, so the counts cover the whole run. The
// home is declared before the program that uses it and so outlives it, which lets a later start
// find what an earlier one stored.
constexpr const char* kServicesTarget = "kestrune_lib::startup::boot_services";
constexpr const char* kNoSignIn = "Clerk frontend API not configured; OAuth login will be unavailable";

TEST(BootServicesE2e, CleanBootRunsEveryServiceAndReportsNoAlerts) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool warns_no_sign_in;
    };
    const Case cases[] = {
        {"no sign-in provider", {}, true},
        {"sign-in provider configured", {{"KESTRUNE_CLERK_FRONTEND_API", "https://clerk.acme.test"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home per case keeps the exact counts below to a single run; records left by the
        // first case could otherwise be counted again in the second.
        ProgramHome home;
        auto env = c.env;
        env["KESTRUNE_LOG"] = "kestrune=debug";
        RunningProgram app(home, ProgramOptions::with_env(env));
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        auto report = app.ipc("wait_for_boot");
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->status, 200);
        // Compared as exact text, so a single alert fails the test. The case without a sign-in
        // provider must pass too: its warning goes to the log and is not an alert.
        EXPECT_EQ(report->body, R"({"alerts":[]})");
        ASSERT_EQ(app.stop(), 0) << app.stderr_text();

        // A build that names no release server says once that it makes no update checks.
        EXPECT_EQ(home.log_records_with_message(
                          "updater: updates are off in this build (it names no release server); no update checks are made")
                      .size(),
                  1u);
        EXPECT_EQ(home.log_records_with_message("sidecar process started").size(), 1u);
        EXPECT_TRUE(home.log_records_with_message("failed to start HTTP MCP sidecar at boot").empty());
        const auto warned = home.log_records_with_message(kNoSignIn);
        // Fatal on a mismatch, because warned[0] is read below and must exist.
        ASSERT_EQ(warned.size(), c.warns_no_sign_in ? 1u : 0u);
        if (c.warns_no_sign_in) {
            EXPECT_EQ(warned[0]["level"], "WARN");
            EXPECT_EQ(warned[0]["target"], kServicesTarget);
        }
        // The agents were re-synchronised (there was nothing to rewrite), so the marker says so.
        EXPECT_EQ(read_text(home.user_dir() / "migrated_mcp_http"), std::string(app::kAppVersion));
        EXPECT_EQ(home.log_records_with_message("boot complete").size(), 1u);
    }
}

TEST(BootServicesE2e, WindowIsBuiltWithTheStoredThemeAndALaterChoiceWaitsForTheNextStart) {
    ProgramHome home;
    const fs::path prefs = home.home() / ".local" / "share" / "dev.kestrune.desktop" / "app-prefs.json";
    fs::create_directories(prefs.parent_path());
    // The temporary stream closes at the end of this statement, so the preferences are complete on
    // disk before the program starts.
    std::ofstream(prefs) << R"({"first_close_notified": false, "crash_reporting_enabled": false, "theme": "dark"})";

    // A missing answer becomes the text "no answer", so the comparison fails readably instead of
    // dereferencing an empty optional.
    auto theme_of_window = [](RunningProgram& app) {
        auto state = app.ipc("__shell/window_state");
        return state ? nlohmann::json::parse(state->body)["theme"] : nlohmann::json("no answer");
    };
    {
        // Debug logging is needed here because the record counted after this block has level
        // DEBUG.
        RunningProgram app(home, ProgramOptions::with_env({{"KESTRUNE_LOG", "kestrune=debug"}}));
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(theme_of_window(app), "dark");

        auto stored = app.ipc("set_theme_preference", R"({"preference":"light"})");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->body, R"("light")");
        EXPECT_EQ(theme_of_window(app), "dark") << "the headless window takes no theme while it runs";
        ASSERT_EQ(app.stop(), 0) << app.stderr_text();
    }
    const auto noted = home.log_records_with_message("no main window; the theme preference applies when it is next built");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0]["level"], "DEBUG");
    EXPECT_EQ(noted[0]["target"], "kestrune::window_chrome");

    RunningProgram again(home);
    ASSERT_TRUE(again.wait_booted()) << again.stderr_text();
    EXPECT_EQ(theme_of_window(again), "light");
}

}  // namespace
}  // namespace kestrune::e2e
