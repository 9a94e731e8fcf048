// The first-close notice's bookkeeping in "app-prefs.json": remembered once it was shown, never
// over a file it cannot read, and not at all while it cannot be shown.
#include <fstream>

#include <gtest/gtest.h>

#include "app/builtin_config.hpp"
#include "lifecycle/first_close_notice.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::lifecycle {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FirstCloseNoticeTest, TheFlagIsWrittenOnceAndAFileItCannotReadIsLeftAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the file's content, none for no file
        std::string after;
        bool sends;
    };
    const std::string notified = "{\n  \"first_close_notified\": true,\n  \"crash_reporting_enabled\": true,\n  \"theme\": \"dark\"\n}";
    const std::vector<Case> cases = {
        {"no file yet", std::nullopt,
         "{\n  \"first_close_notified\": true,\n  \"crash_reporting_enabled\": true,\n  \"theme\": \"system\"\n}", true},
        {"notified before, other members kept", "{\"first_close_notified\": false, \"theme\": \"dark\"}", notified, true},
        {"already notified: untouched", "{\"first_close_notified\":true,\"theme\":\"dark\"}",
         "{\"first_close_notified\":true,\"theme\":\"dark\"}", false},
        {"corrupt: untouched", "{\"first_close_notified\": \"yes\"}", "{\"first_close_notified\": \"yes\"}", false},
    };
    for (const auto& c : cases) {
        testing::IsolatedHome home;
        const fs::path folder = home.home() / ".local/share" / std::string(app::kAppIdentifier);
        const fs::path file = folder / "app-prefs.json";
        if (c.before) {
            fs::create_directories(folder);
            std::ofstream(file) << *c.before;
        }
        std::vector<std::string> sent;
        run_first_close_notice(app::kAppIdentifier, CloseOutcome::HiddenToTray, [&](std::string_view, std::string_view body) -> Result<bool> {
            sent.emplace_back(body);
            return true;
        });
        EXPECT_EQ(file_text(file), c.after) << c.name;
        EXPECT_EQ(sent.size(), c.sends ? 1u : 0u) << c.name;
    }
}

// Without a session bus or a notification server the notice was seen by no one: nothing is
// remembered, and the next close shows it, in the words of how that close left the window.
TEST(FirstCloseNoticeTest, ANoticeThatCouldNotBeShownIsNotRememberedAndTheNextCloseShowsIt) {
    testing::IsolatedHome home;
    const fs::path file = home.home() / ".local/share" / std::string(app::kAppIdentifier) / "app-prefs.json";
    const std::vector<Result<bool>> failures = {false, fail(AppError::unavailable("no notification server"))};
    for (const auto& failure : failures) {
        run_first_close_notice(app::kAppIdentifier, CloseOutcome::Minimised,
                               [&](std::string_view, std::string_view) { return failure; });
        EXPECT_FALSE(fs::exists(file) && file_text(file).find("\"first_close_notified\": true") != std::string::npos);
    }
    std::string shown;
    run_first_close_notice(app::kAppIdentifier, CloseOutcome::Minimised, [&](std::string_view, std::string_view body) -> Result<bool> {
        shown = body;
        return true;
    });
    EXPECT_EQ(shown, "The window was minimised, not closed. Start Kestrune again to bring it back.");
    EXPECT_NE(file_text(file).find("\"first_close_notified\": true"), std::string::npos) << file_text(file);
}

}  // namespace
}  // namespace kestrune::lifecycle
