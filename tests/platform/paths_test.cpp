/*
 * Checks how the folder lookups turn environment variables into paths and when they pass a value
 * over. Each test builds an IsolatedHome first, changes variables through its env() where needed,
 * and only then calls the lookup, so expected paths come from that home. Unusable XDG data and
 * state values give way to defaults under the profile folder, while an unusable runtime folder
 * gives nullopt.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include "support/isolated_home.hpp"

namespace kestrune::platform {
namespace {

using testing::IsolatedHome;

struct XdgCase {
    const char* name;
    std::optional<std::string> xdg_data;   // value of XDG_DATA_HOME, none = unset
    std::optional<std::string> xdg_state;  // value of XDG_STATE_HOME
    std::string want_data;                 // relative to HOME when starting without "/"
    std::string want_state;
};

class PathsTest : public ::testing::TestWithParam<XdgCase> {};

TEST_P(PathsTest, XdgVariablesAreTakenOnlyWhenAbsolute) {
    IsolatedHome home;
    const XdgCase& c = GetParam();
    home.env().set("XDG_DATA_HOME", c.xdg_data);
    home.env().set("XDG_STATE_HOME", c.xdg_state);
    // An absolute want is compared as it stands, so "/srv/data" stays "/srv/data", while
    // ".local/share" becomes that folder under the isolated home.
    auto expect = [&](const std::string& want) {
        return want.starts_with("/") ? std::filesystem::path(want) : home.home() / want;
    };
    EXPECT_EQ(roaming_app_data_dir(), expect(c.want_data));
    EXPECT_EQ(local_app_data_dir(), expect(c.want_state));
}

// The name of each case becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathsTest,
    ::testing::Values(XdgCase{"unset", std::nullopt, std::nullopt, ".local/share", ".local/state"},
                      XdgCase{"empty", "", "", ".local/share", ".local/state"},
                      XdgCase{"relative", "rel/data", "./state", ".local/share", ".local/state"},
                      XdgCase{"absolute", "/srv/data", "/srv/state", "/srv/data", "/srv/state"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileDirTest, UsesHomeWhenAbsolute) {
    IsolatedHome home;
    EXPECT_EQ(profile_dir(), home.home());
}

TEST(ProfileDirTest, FallsBackToPasswdEntryWhenHomeIsUnusable) {
    IsolatedHome home;
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("relative/home")}) {
        home.env().set("HOME", value);
        // A user without a passwd entry can leave this empty, so the checks below run only when a
        // folder was found.
        auto dir = profile_dir();
        // The passwd entry is the only source left; it must never be the unusable value itself.
        if (dir) {
            EXPECT_TRUE(dir->is_absolute());
            EXPECT_NE(*dir, home.home());
        }
        // The XDG defaults follow the same profile.
        home.env().set("XDG_STATE_HOME", std::nullopt);
        if (dir) {
            EXPECT_EQ(local_app_data_dir(), *dir / ".local" / "state");
        }
    }
}

TEST(RuntimeDirTest, RequiresAnAbsoluteExistingFolder) {
    IsolatedHome home;
    EXPECT_EQ(runtime_dir(), home.root() / "runtime");
    home.env().set("XDG_RUNTIME_DIR", (home.root() / "missing").string());
    EXPECT_EQ(runtime_dir(), std::nullopt);
    // A relative value would depend on the working directory, so it is refused although it shares
    // its name with the folder accepted above.
    home.env().set("XDG_RUNTIME_DIR", "runtime");
    EXPECT_EQ(runtime_dir(), std::nullopt);
    home.env().set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(runtime_dir(), std::nullopt);
}

TEST(AppDataDirTest, NothingIsCreated) {
    IsolatedHome home;
    (void)roaming_app_data_dir();
    (void)local_app_data_dir();
    // Both defaults, .local/share and .local/state, lie under .local, so one check covers the two
    // lookups.
    EXPECT_FALSE(std::filesystem::exists(home.home() / ".local"));
}

}  // namespace
}  // namespace kestrune::platform
