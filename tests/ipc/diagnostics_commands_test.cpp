// The page's log, export and crash-reporting commands through the command table: what the page is
// answered, what the save dialog offers, and what is written where the user chose.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/builtin_config.hpp"
#include "ipc/command_call.hpp"
#include "ipc/fake_command_host.hpp"
#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "services/crash_report/install_id.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::ipc {
namespace {

namespace fs = std::filesystem;

// Fixture for the export tests: a private home holding one small log file, and an empty folder
// that stands for the place the user saves to.
class ExportDiagnosticLogsTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in the order they are declared, and the
    // two paths below call into it.
    testing::IsolatedHome home;
    fs::path log_dir = home.home() / ".local" / "state" / "kestrune" / "logs";
    fs::path saves = home.root() / "saves";

    // Runs before each test body, once the members exist. The folder for saved files is created
    // but left empty, which the is_empty checks rely on.
    void SetUp() override {
        fs::create_directories(log_dir);
        fs::create_directories(saves);
        // The temporary stream is destroyed at the end of this statement, so the line is flushed
        // and the file closed before the test reads the folder.
        std::ofstream(log_dir / "kestrune.log.2024-05-01") << R"({"level":"INFO"})" << "\n";
    }
};

TEST_F(ExportDiagnosticLogsTest, TheChoiceInTheFileDialogDecidesTheAnswer) {
    using Kind = DialogChoice::Kind;
    // One answer from the save dialog and the reply the page should then get.
    struct Case {
        DialogChoice choice;
        bool ok;
        std::string body;  // for a saved file: empty, the answer is its path
        // Set where only the start of the error text is fixed; what follows it is left open.
        bool body_is_prefix = false;
    };
    const std::string chosen = (saves / "chosen.zip").string();
    // Cancelling counts as success with a null body, not as an error. The NUL byte is added
    // through std::string(1, '\0') because a literal "\0" would end at its terminator and add
    // nothing. The last path is absolute and well formed, so it gets past the path check and fails
    // only when the archive is written, its folder not existing.
    const Case cases[] = {
        {{Kind::Cancelled, ""}, true, "null"},
        {{Kind::Path, chosen}, true, ""},
        {{Kind::OtherLocation, "smb://nas/share/logs.zip"}, false, "invalid save path"},
        {{Kind::Path, "relative/logs.zip"}, false, "invalid save path"},
        {{Kind::Path, (saves / "a").string() + std::string(1, '\0') + "b.zip"}, false, "invalid save path"},
        {{Kind::Path, (saves / "missing" / "x.zip").string()}, false, "write zip: cannot create temporary file", true},
    };
    for (const auto& c : cases) {
        // A new host for each case, so the list of opened dialogs starts empty and the count of
        // one below belongs to this case alone.
        auto host = booted_host();
        host->dialog_choice = c.choice;
        auto result = call(host, "export_diagnostic_logs");
        ASSERT_TRUE(result.reply.has_value());
        EXPECT_EQ(result.reply->ok, c.ok) << c.choice.location;
        if (c.body.empty()) {
            // A successful reply carries JSON, so the path is compared in its quoted and escaped
            // form; the error texts in the other branches are compared as plain strings.
            EXPECT_EQ(result.reply->body, json_string(chosen));
            auto written = platform::read_file(chosen);
            ASSERT_TRUE(written.has_value());
            // These four bytes open a zip entry. An archive without entries starts with other
            // bytes, so this also shows that something was packed.
            EXPECT_TRUE(written->starts_with("PK\x03\x04")) << "a zip archive";
            // Removes the archive so that the folder is empty again, both for the check after the
            // branches and for the cases that follow.
            fs::remove(chosen);
        } else if (c.body_is_prefix) {
            EXPECT_TRUE(result.reply->body.starts_with(c.body)) << result.reply->body;
        } else {
            EXPECT_EQ(result.reply->body, c.body);
        }
        // After a refused or failed export this also catches a temporary file left behind.
        EXPECT_TRUE(fs::is_empty(saves)) << c.choice.location << ": nothing else is written";

        // Holds for refused paths too: the path is judged only after the dialog has returned it.
        // The assertion also guards the index on the next line.
        ASSERT_EQ(host->dialogs.size(), 1u);
        const auto& dialog = host->dialogs[0];
        // Only the two ends of the offered name are checked; the part between them may vary.
        EXPECT_TRUE(dialog.file_name.starts_with("kestrune-logs-") && dialog.file_name.ends_with(".zip")) << dialog.file_name;
        EXPECT_EQ(dialog.filter_name, "ZIP Archive");
        EXPECT_EQ(dialog.extensions, std::vector<std::string>{"zip"});
    }
}

TEST_F(ExportDiagnosticLogsTest, FailuresBeforeTheDialogNeverOpenIt) {
    // The log folder's parent is a file, so the folder can be neither found nor made.
    std::ofstream(home.root() / "state-file") << "";
    // Moves the state folder away from the default under the home, so the log folder made by the
    // fixture does not come into play.
    home.env().set("XDG_STATE_HOME", (home.root() / "state-file").string());
    auto host = booted_host();
    // A path that would be accepted, so the failure below cannot be blamed on the user's choice.
    host->dialog_choice = {DialogChoice::Kind::Path, (saves / "x.zip").string()};
    auto result = call(host, "export_diagnostic_logs");
    ASSERT_TRUE(result.reply.has_value());
    EXPECT_FALSE(result.reply->ok);
    EXPECT_EQ(result.reply->body, "could not resolve log directory");
    EXPECT_TRUE(host->dialogs.empty());
    EXPECT_TRUE(fs::is_empty(saves));
}

TEST(LogFromFrontendCommandTest, EachCallBecomesOneRecordAndAnswersNull) {
    // The fields may be absent, null, an object, or even a bare number, and the level may be
    // unknown: each call must still be logged and answered, not rejected.
    const std::string cases[] = {
        R"({"level":"info","target":"ui","message":"m"})",
        R"({"level":"info","target":"ui","message":"m","fields":null})",
        R"({"level":"info","target":"ui","message":"m","fields":{"a":[1]}})",
        R"({"level":"nonsense","target":"ui","message":"m","fields":7})",
    };
    for (const auto& args : cases) {
        // Created before the call and anew for each case, so exactly one record is expected, not a
        // growing total.
        logging::Capture capture;
        auto result = call(booted_host(), "log_from_frontend", args);
        ASSERT_TRUE(result.reply.has_value()) << args;
        EXPECT_TRUE(result.reply->ok) << args;
        EXPECT_EQ(result.reply->body, "null");
        auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << args;
        // The record's target is fixed by the command; the "ui" sent by the page does not replace
        // it.
        EXPECT_EQ(records[0].target, "kestrune::frontend");
    }
}

// The crash-reporting switch as the page drives it, in a profile of its own.
TEST(DesktopCommands, CrashReportingSwitchAnswersWhatTheProfileNowSays) {
    testing::IsolatedHome home;
    const auto prefs = home.home() / ".local" / "share" / std::string(app::kAppIdentifier) / "app-prefs.json";
    auto host = booted_host();
    struct Step {
        std::string command, args, answer;
    };
    // The order matters, as all steps share one host and one profile. Reporting is on before
    // anything is stored, yet there is no install id at that point; after switching on and then
    // off, the id reads null again.
    const Step steps[] = {
        {"get_crash_reporting", "{}", "true"},
        {"get_crash_reporting_install_id", "{}", "null"},
        {"set_crash_reporting", R"({"enabled":true})", "true"},
        {"set_crash_reporting", R"({"enabled":false})", "false"},
        {"get_crash_reporting", "{}", "false"},
        {"get_crash_reporting_install_id", "{}", "null"},
    };
    for (const auto& step : steps) {
        auto result = call(host, step.command, step.args);
        ASSERT_TRUE(result.reply.has_value()) << step.command;
        EXPECT_TRUE(result.reply->ok) << step.command << ": " << result.reply->body;
        EXPECT_EQ(result.reply->body, step.answer) << step.command << " " << step.args;
    }

    // Switched on once more, so that there is an id to compare with the one on disk.
    auto on = call(host, "set_crash_reporting", R"({"enabled":true})");
    ASSERT_TRUE(on.reply.has_value());
    EXPECT_EQ(on.reply->body, "true");
    auto id = call(host, "get_crash_reporting_install_id");
    ASSERT_TRUE(id.reply.has_value());
    const auto stored = nlohmann::json::parse(std::ifstream(prefs));
    // The reply is a JSON string, hence the added quotes; the comparison expects an id that needs
    // no escaping.
    EXPECT_EQ(id.reply->body, "\"" + stored["install_id"].get<std::string>() + "\"");

    // A theme change that has to replace a corrupt file leaves reporting off, here and on disk.
    std::ofstream(prefs, std::ios::trunc) << "{\"crash_reporting_enabled\":1}";
    // The file written above is valid JSON, but its flag is the number 1 and not a boolean, which
    // is enough to count as corrupt.
    call(host, "set_theme_preference", R"({"preference":"dark"})");
    // The last explicit setting was on, so the off state seen here and in the next two answers
    // comes from replacing the file.
    EXPECT_FALSE(services::crash_report::CRASH_REPORTING_ACTIVE.load());
    EXPECT_EQ(call(host, "get_crash_reporting_install_id").reply->body, "null");
    EXPECT_EQ(call(host, "get_crash_reporting").reply->body, "false");
}

// Whether reports have somewhere to go: the setting's address when it is a usable one, else none
// (this build has no address of its own).
TEST(DesktopCommands, CrashReportingSaysWhetherItHasAnAddress) {
    testing::IsolatedHome home;
    auto host = booted_host();
    // Unset and set-but-empty are separate cases with the same answer.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "false"},
        {"", "false"},
        {"not an address", "false"},
        {"https://public@reports.example.test/42", "true"},
    };
    for (const auto& [setting, answer] : cases) {
        // The host is built once, before the loop, so the answer has to follow the variable as it
        // stands at each call.
        home.env().set("SENTRY_DSN", setting);
        auto result = call(host, "get_crash_reporting_has_address");
        ASSERT_TRUE(result.reply.has_value());
        EXPECT_EQ(result.reply->body, answer) << setting.value_or("(unset)");
    }
}

}  // namespace
}  // namespace kestrune::ipc
