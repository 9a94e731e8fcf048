// The first-close notice's bookkeeping in "app-prefs.json": remembered once, never over a file it
// cannot read. No session bus here, so the notice itself is not shown; it still counts as shown.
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
    };
    const std::string notified = "{\n  \"first_close_notified\": true,\n  \"crash_reporting_enabled\": true,\n  \"theme\": \"dark\"\n}";
    const std::vector<Case> cases = {
        {"no file yet", std::nullopt,
         "{\n  \"first_close_notified\": true,\n  \"crash_reporting_enabled\": true,\n  \"theme\": \"system\"\n}"},
        {"notified before, other members kept", "{\"first_close_notified\": false, \"theme\": \"dark\"}", notified},
        {"already notified: untouched", "{\"first_close_notified\":true,\"theme\":\"dark\"}",
         "{\"first_close_notified\":true,\"theme\":\"dark\"}"},
        {"corrupt: untouched", "{\"first_close_notified\": \"yes\"}", "{\"first_close_notified\": \"yes\"}"},
    };
    for (const auto& c : cases) {
        testing::IsolatedHome home;
        home.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
        const fs::path folder = home.home() / ".local/share" / std::string(app::kAppIdentifier);
        const fs::path file = folder / "app-prefs.json";
        if (c.before) {
            fs::create_directories(folder);
            std::ofstream(file) << *c.before;
        }
        run_first_close_notice(app::kAppIdentifier);
        EXPECT_EQ(file_text(file), c.after) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::lifecycle
