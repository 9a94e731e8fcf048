/*
 * Exercises reading, changing and writing back app-prefs.json on a real file system, in the data
 * folder of an isolated home. Some tests go through the calls that take and answer theme texts,
 * others call the store, read and write functions below them with an explicit folder. A failed
 * read is either corrupt, in which case a store replaces the file, or unreadable, in which case
 * the store fails and touches nothing. Writes go through a temporary file that is renamed into
 * place, so many tests end by checking that app-prefs.json is the only name left. Log checks need
 * a Capture that exists before the call they watch.
 */
#include "app/preferences.hpp"

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/builtin_config.hpp"
#include "logging/log.hpp"
#include "support/file_bytes.hpp"
#include "support/file_size_limit.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::app {
namespace {

namespace fs = std::filesystem;

// The tests look up log records by these texts, so a message reworded in the program has to be
// reworded here as well.
constexpr const char* kCorruptWarning =
    "app-prefs.json is corrupt; replacing it (install id dropped, crash reporting stays off)";
constexpr const char* kStartupWarning =
    "app-prefs.json could not be read at startup; following the OS theme for this session";

using kestrune::testing::read_bytes;

// Creates the folder first, so a test can plant a file before the program has stored anything. An
// existing file is replaced, which lets the table tests reuse one path from case to case.
void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// GoogleTest builds a new fixture for each test, so each starts with its own home_ and no
// preferences in it.
class PreferencesTest : public ::testing::Test {
protected:
    // Spelled out here rather than taken from prefs_folder(), so the first test can check that
    // function against it.
    fs::path folder() const { return home_.home() / ".local" / "share" / std::string(kAppIdentifier); }
    fs::path file() const { return folder() / "app-prefs.json"; }
    // Sorted because directory iteration has no fixed order. The iterator throws when the folder
    // is missing, so call this only once something has created it.
    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::IsolatedHome home_;
};

using testing::with_file_size_limit;

// A window that takes any theme, for tests that are only about what gets stored and answered.
Result<void> apply_nothing(ThemePreference) { return {}; }

TEST_F(PreferencesTest, FreshProfileFollowsSystemAndStoringDarkWritesTheDocumentedBytes) {
    EXPECT_EQ(prefs_folder(), folder());
    EXPECT_EQ(get_theme_preference(), "system");
    // Asking for the theme must not create the folder: "system" is the default for a missing file,
    // not something written on first read.
    EXPECT_FALSE(fs::exists(folder()));

    auto answer = set_theme_preference("dark", apply_nothing);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "dark");
    EXPECT_EQ(read_bytes(file()),
              "{\n"
              "  \"first_close_notified\": false,\n"
              "  \"crash_reporting_enabled\": true,\n"
              "  \"theme\": \"dark\"\n"
              "}");
    EXPECT_EQ(get_theme_preference(), "dark");
    // The mask leaves just the read, write and execute bits, which have to be exactly owner read
    // and write: group and others get nothing.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"app-prefs.json"});
}

TEST_F(PreferencesTest, WriterProducesMembersInOrderAndLeavesOutMissingInstallId) {
    struct Case {
        AppPrefs prefs;
        std::string bytes;
    };
    // An install id that is not set is left out, while an empty one is written as "", and reading
    // must keep the two apart. Quotes inside the id are escaped: id-"1" goes to disk as id-\"1\"
    // and comes back unchanged. The expected bytes also fix the member order and the lack of a
    // final line end.
    const Case cases[] = {
        {AppPrefs{}, "{\n  \"first_close_notified\": false,\n  \"crash_reporting_enabled\": true,\n  \"theme\": \"system\"\n}"},
        {AppPrefs{true, false, "id-\"1\"", ThemePreference::Light},
         "{\n  \"first_close_notified\": true,\n  \"crash_reporting_enabled\": false,\n"
         "  \"install_id\": \"id-\\\"1\\\"\",\n  \"theme\": \"light\"\n}"},
        {AppPrefs{false, true, "", ThemePreference::Dark},
         "{\n  \"first_close_notified\": false,\n  \"crash_reporting_enabled\": true,\n"
         "  \"install_id\": \"\",\n  \"theme\": \"dark\"\n}"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_app_prefs(folder(), c.prefs).has_value());
        EXPECT_EQ(read_bytes(file()), c.bytes);
        auto back = read_app_prefs(folder());
        ASSERT_TRUE(back.has_value()) << back.error().text;
        EXPECT_EQ(back->first_close_notified, c.prefs.first_close_notified);
        EXPECT_EQ(back->crash_reporting_enabled, c.prefs.crash_reporting_enabled);
        EXPECT_EQ(back->install_id, c.prefs.install_id);
        EXPECT_EQ(back->theme, c.prefs.theme);
    }
}

TEST_F(PreferencesTest, ThemeTextsOtherThanTheThreeAreRefusedAndNothingIsWritten) {
    // The text must match exactly, with no trimming and no case folding. This is stricter than
    // reading the file, where an unknown theme becomes System. The refusal comes before any disk
    // access that would create the folder.
    for (const char* text : {"Light", "DARK", "", " dark", "dark ", "System", "say \"hi\"", "tab\there"}) {
        auto answer = set_theme_preference(text, apply_nothing);
        ASSERT_FALSE(answer.has_value()) << text;
        EXPECT_EQ(answer.error().to_string(), fmt::format("unknown theme preference {:?}", std::string_view(text))) << text;
        EXPECT_EQ(answer.error().kind(), AppError::Kind::Invalid) << text;
        EXPECT_FALSE(fs::exists(folder())) << text;
    }
    // The loop builds its expected text with the same {:?} format, which quotes and escapes. These
    // two literals pin the result independently of fmt.
    EXPECT_EQ(set_theme_preference("Light", apply_nothing).error().to_string(), "unknown theme preference \"Light\"");
    EXPECT_EQ(set_theme_preference("say \"hi\"", apply_nothing).error().to_string(),
              R"(unknown theme preference "say \"hi\"")");
}

TEST_F(PreferencesTest, ReadsValidFilesWithLenientThemeAndSkippedUnknownMembers) {
    struct Case {
        const char* content;
        bool first_close;
        bool crash;
        std::optional<std::string> install_id;
        ThemePreference theme;
    };
    // A theme of the wrong type or spelling reads as System without making the file corrupt, and a
    // null install id counts as absent. Unknown members are skipped whatever they hold: the last
    // row repeats "extra" and gives it 1e999, too large for a double, yet "dark" is still read.
    // Member names are case-sensitive, so "Theme" is one of the unknown ones.
    const Case cases[] = {
        {"{}", false, true, std::nullopt, ThemePreference::System},
        {" \n{ \"theme\" : \"dark\" }\n\t ", false, true, std::nullopt, ThemePreference::Dark},
        {R"({"theme":"light"})", false, true, std::nullopt, ThemePreference::Light},
        {R"({"theme":"DARK"})", false, true, std::nullopt, ThemePreference::System},
        {R"({"theme":3})", false, true, std::nullopt, ThemePreference::System},
        {R"({"theme":null})", false, true, std::nullopt, ThemePreference::System},
        {R"({"theme":{"dark":true}})", false, true, std::nullopt, ThemePreference::System},
        {R"({"theme":["dark"]})", false, true, std::nullopt, ThemePreference::System},
        {R"({"theme":"system"})", false, true, std::nullopt, ThemePreference::System},
        {R"({"first_close_notified":true,"crash_reporting_enabled":false,"install_id":"abc","theme":"light"})", true,
         false, "abc", ThemePreference::Light},
        {R"({"install_id":null,"theme":"dark"})", false, true, std::nullopt, ThemePreference::Dark},
        {R"({"extra":[1,{"x":null}],"theme":"dark","extra":1e999,"Theme":"light"})", false, true, std::nullopt,
         ThemePreference::Dark},
    };
    for (const auto& c : cases) {
        write_bytes(file(), c.content);
        auto prefs = read_app_prefs(folder());
        ASSERT_TRUE(prefs.has_value()) << c.content << ": " << prefs.error().text;
        EXPECT_EQ(prefs->first_close_notified, c.first_close) << c.content;
        EXPECT_EQ(prefs->crash_reporting_enabled, c.crash) << c.content;
        EXPECT_EQ(prefs->install_id, c.install_id) << c.content;
        EXPECT_EQ(prefs->theme, c.theme) << c.content;
        EXPECT_EQ(get_theme_preference(), theme_text(c.theme)) << c.content;
    }
}

TEST_F(PreferencesTest, CorruptFilesAreReportedWithTheParsePrefixAndReadAsSystemSilently) {
    // Corrupt covers empty text, a top level that is not an object, a trailing comma, text after
    // the object, a wrong type in a known member other than theme, and a known member given twice,
    // even with equal values.
    const char* cases[] = {
        "",
        " \n\t",
        "[]",
        "null",
        "\"dark\"",
        "{",
        "{\"theme\":\"dark\",}",
        "{\"theme\":\"dark\"} x",
        "{\"theme\":\"dark\"}{}",
        "{\"crash_reporting_enabled\":\"false\"}",
        "{\"first_close_notified\":1}",
        "{\"first_close_notified\":null}",
        "{\"install_id\":5}",
        "{\"install_id\":{}}",
        "{\"theme\":\"dark\",\"theme\":\"light\"}",
        "{\"first_close_notified\":true,\"first_close_notified\":true}",
        "{\"install_id\":null,\"install_id\":\"a\"}",
    };
    for (const char* content : cases) {
        write_bytes(file(), content);
        auto prefs = read_app_prefs(folder());
        ASSERT_FALSE(prefs.has_value()) << content;
        EXPECT_EQ(prefs.error().kind, PrefsReadFailure::Kind::Corrupt) << content;
        EXPECT_TRUE(prefs.error().text.starts_with("parse app-prefs.json: ")) << prefs.error().text;
        // Something must follow the prefix, so the parser's own reason reaches the log.
        EXPECT_GT(prefs.error().text.size(), std::string_view("parse app-prefs.json: ").size()) << content;

        // Reading a corrupt file logs nothing, even at startup. The warning belongs to the store
        // that replaces the file.
        logging::Capture capture;
        EXPECT_EQ(load_theme_at_start(), ThemePreference::System) << content;
        EXPECT_EQ(get_theme_preference(), "system") << content;
        EXPECT_TRUE(capture.records().empty()) << content;
    }
}

TEST_F(PreferencesTest, StoringOverACorruptFileTurnsCrashReportingOffAndDropsTheInstallId) {
    // The string "yes" where a boolean belongs makes the whole file corrupt. Nothing is salvaged
    // from it: the valid true and "abc" are lost too.
    write_bytes(file(), R"({"first_close_notified":true,"crash_reporting_enabled":"yes","install_id":"abc"})");
    logging::Capture capture;
    int hook_calls = 0;
    auto stored = store_theme_text(folder(), "light", [&] { ++hook_calls; });
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, ThemePreference::Light);
    // Crash reporting ends up false although a fresh profile has true, because the unreadable
    // choice may have been a refusal.
    EXPECT_EQ(read_bytes(file()),
              "{\n  \"first_close_notified\": false,\n  \"crash_reporting_enabled\": false,\n  \"theme\": \"light\"\n}");
    EXPECT_EQ(hook_calls, 1);
    auto warnings = capture.find(kCorruptWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    EXPECT_EQ(warnings[0].target, "kestrune::theme_pref");
    const auto* error = logging::find_field(warnings[0], "error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::get<std::string>(*error).starts_with("parse app-prefs.json: "));

    // The file is valid now: the next store keeps its members and does not call the hook again.
    ASSERT_TRUE(store_theme_preference(folder(), ThemePreference::Dark, [&] { ++hook_calls; }).has_value());
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(read_bytes(file()),
              "{\n  \"first_close_notified\": false,\n  \"crash_reporting_enabled\": false,\n  \"theme\": \"dark\"\n}");
}

TEST_F(PreferencesTest, StoringKeepsKnownMembersAndDropsUnknownOnes) {
    // "DARK" is no valid theme but does not make the file corrupt, so the other known members
    // survive the store. The unknown "zeta" and "old" go, since only known members are written
    // back.
    write_bytes(file(), R"({"zeta":1,"install_id":"id-7","first_close_notified":true,"theme":"DARK","crash_reporting_enabled":false,"old":{"a":[]}})");
    ASSERT_TRUE(store_theme_preference(folder(), ThemePreference::Light).has_value());
    EXPECT_EQ(read_bytes(file()),
              "{\n  \"first_close_notified\": true,\n  \"crash_reporting_enabled\": false,\n"
              "  \"install_id\": \"id-7\",\n  \"theme\": \"light\"\n}");
}

TEST_F(PreferencesTest, UnreadableFileFailsTheStoreAndWarnsOnlyAtStartup) {
    fs::create_directories(file());  // a folder where the file should be cannot be read as one
    // The inner folder shows later that the failed store removed nothing.
    fs::create_directories(file() / "inside");

    auto read = read_app_prefs(folder());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, PrefsReadFailure::Kind::Unreadable);
    EXPECT_EQ(read.error().text, "read app-prefs.json: Is a directory");

    // Unlike a corrupt file, one that cannot be read is not replaced by defaults: the store passes
    // the read error on.
    auto stored = store_theme_preference(folder(), ThemePreference::Dark);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().to_string(), "read app-prefs.json: Is a directory");
    EXPECT_TRUE(fs::exists(file() / "inside"));

    {
        // This capture ends with its block, before the next one starts, so the silent read and the
        // startup warning are counted apart.
        logging::Capture capture;
        EXPECT_EQ(get_theme_preference(), "system");
        EXPECT_TRUE(capture.records().empty());
    }
    logging::Capture capture;
    EXPECT_EQ(load_theme_at_start(), ThemePreference::System);
    auto warnings = capture.find(kStartupWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "kestrune::theme_pref");
    ASSERT_NE(logging::find_field(warnings[0], "error"), nullptr);
}

TEST_F(PreferencesTest, StoreRemovesOnlyThisProcesssStaleTemporaryFiles) {
    const auto pid = ::getpid();
    struct Case {
        std::string name;
        bool removed;
    };
    // A name goes only if it is the plain .tmp or holds this process's id, then a dot and digits
    // alone. With process id 41, "app-prefs.json.41.0.tmp" goes, while "app-prefs.json.42.3.tmp"
    // and "app-prefs.json.413.3.tmp" stay, as another process may still be writing them. The
    // 23-digit counter exceeds 64 bits, so the digits cannot be checked by parsing them into such
    // an integer.
    const Case cases[] = {
        {"app-prefs.json.tmp", true},
        {fmt::format("app-prefs.json.{}.0.tmp", pid), true},
        {fmt::format("app-prefs.json.{}.12345678901234567890123.tmp", pid), true},
        {fmt::format("app-prefs.json.{}.3.tmp", pid + 1), false},
        {fmt::format("app-prefs.json.{}3.3.tmp", pid), false},
        {fmt::format("app-prefs.json.{}..tmp", pid), false},
        {fmt::format("app-prefs.json.{}.x1.tmp", pid), false},
        {fmt::format("app-prefs.json.{}.-1.tmp", pid), false},
        {fmt::format("app-prefs.json.{}.1.tmp.bak", pid), false},
        {fmt::format("other.json.{}.1.tmp", pid), false},
        {"app-prefs.json.TMP", false},
    };
    for (const auto& c : cases) write_bytes(folder() / c.name, "left over");

    ASSERT_TRUE(store_theme_preference(folder(), ThemePreference::Dark).has_value());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.name), !c.removed) << c.name;
    EXPECT_EQ(read_app_prefs(folder())->theme, ThemePreference::Dark);
}

TEST_F(PreferencesTest, WriteUsesAFreshTemporaryNameAndReplacesOneLeftByAnEarlierProcessWithOurPid) {
    // Reads the counter without advancing it, so this is the name the next write will take. No
    // other write may come between this line and that one.
    const std::string next = fmt::format("app-prefs.json.{}.{}.tmp", ::getpid(), PREFS_TEMP_COUNTER.load());
    write_bytes(folder() / next, "stale");
    ASSERT_TRUE(write_app_prefs(folder(), AppPrefs{}).has_value());
    EXPECT_FALSE(fs::exists(folder() / next));
    EXPECT_EQ(read_app_prefs(folder())->theme, ThemePreference::System);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"app-prefs.json"});
}

TEST_F(PreferencesTest, WriteFailuresNameTheirStepAndLeaveNoTemporaryFile) {
    const std::string kept = serialize_app_prefs(AppPrefs{true, true, "kept", ThemePreference::Light});
    struct Case {
        const char* name;
        // Run just before its case's write. The cases share one home and run in order, so the last
        // one clears the folder the second has filled.
        std::function<fs::path()> arrange;  // the folder to write into
        rlim_t size_limit;
        const char* prefix;
    };
    const Case cases[] = {
        {"folder place taken by a file",
         [&] {
             // A plain file stands where a parent folder is needed, so "blocked/sub" cannot be
             // created.
             write_bytes(home_.root() / "blocked", "x");
             return home_.root() / "blocked" / "sub";
         },
         RLIM_INFINITY, "create prefs dir: "},
        {"disk full",
         [&] {
             write_bytes(file(), kept);
             return folder();
         },
         16, "write temp prefs: "},
        {"file place taken by a folder",
         [&] {
             fs::remove_all(folder());
             // A file cannot be renamed over a folder, so the failure comes at the last step,
             // after the temporary file has been written.
             fs::create_directories(file() / "inside");
             return folder();
         },
         RLIM_INFINITY, "rename prefs: "},
    };
    for (const auto& c : cases) {
        const fs::path target_folder = c.arrange();
        Result<void> written;
        // Only the write runs under the limit. Arranging has to come before it, because the kept
        // content is itself longer than 16 bytes.
        with_file_size_limit(c.size_limit, [&] { written = write_app_prefs(target_folder, AppPrefs{}); });

        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_TRUE(written.error().to_string().starts_with(c.prefix)) << c.name << ": " << written.error();
        // Skips the first case, whose target folder never came to exist. In the other two the
        // target is folder(), the one names_in_folder lists.
        if (fs::is_directory(target_folder)) {
            EXPECT_EQ(names_in_folder(), std::vector<std::string>{"app-prefs.json"}) << c.name;
        }
    }
    EXPECT_TRUE(fs::exists(file() / "inside"));
}

TEST_F(PreferencesTest, FailedThemeStoreKeepsTheOldContent) {
    const std::string kept = serialize_app_prefs(AppPrefs{true, true, "kept", ThemePreference::Light});
    write_bytes(file(), kept);
    // Starts out as a success, so the check below also fails if the store never ran.
    Result<ThemePreference> stored = ThemePreference::System;
    with_file_size_limit(16, [&] { stored = store_theme_preference(folder(), ThemePreference::Dark); });
    ASSERT_FALSE(stored.has_value());
    // The old file is untouched because the write fails on the temporary file, before any rename.
    EXPECT_EQ(read_bytes(file()), kept);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"app-prefs.json"});
}

TEST_F(PreferencesTest, WindowThatCannotBeThemedStillStoresAndAnswersTheTheme) {
    logging::Capture capture;
    std::optional<ThemePreference> applied;
    auto ok = set_theme_preference("light", [&](ThemePreference theme) -> Result<void> {
        applied = theme;
        return {};
    });
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(applied, ThemePreference::Light);
    ASSERT_EQ(capture.find("theme preference changed").size(), 1u);
    EXPECT_EQ(capture.find("theme preference changed")[0].target, "kestrune_lib::theme_pref");

    // The window's error is logged but not returned: the theme is already on disk, so the answer
    // is still "dark" and a later read agrees.
    auto failed = set_theme_preference("dark", [](ThemePreference) -> Result<void> {
        return fail(AppError::other("no window"));
    });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "dark");
    EXPECT_EQ(get_theme_preference(), "dark");
    auto warnings = capture.find("theme preference stored but not applied to the window; it applies at the next launch");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "theme")), "dark");
}

// Each thread changes one member by reading the whole file and writing it back, so an unguarded
// overlap would restore an old value of the other's member.
TEST_F(PreferencesTest, ConcurrentReadModifyWritesKeepEachOthersMembers) {
    ASSERT_TRUE(write_app_prefs(folder(), AppPrefs{}).has_value());
    constexpr int kRounds = 50;
    std::thread themes([&] {
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(store_theme_preference(folder(), i % 2 ? ThemePreference::Light : ThemePreference::Dark));
    });
    std::thread ids([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Held until the round ends, over both the read and the write. If a theme store could
            // run between them, this write would put the earlier theme back.
            auto held = PREFS_LOCK.lock_ignoring_poison();
            auto prefs = read_app_prefs(folder());
            ASSERT_TRUE(prefs.has_value()) << prefs.error().text;
            prefs->install_id = fmt::format("id-{}", i);
            ASSERT_TRUE(write_app_prefs(folder(), *prefs).has_value());
        }
    });
    themes.join();
    ids.join();
    auto last = read_app_prefs(folder());
    ASSERT_TRUE(last.has_value());
    // However the rounds interleave, both last values must remain: the ids end at id-49, and round
    // 49 is odd, which stores Light.
    EXPECT_EQ(last->install_id, fmt::format("id-{}", kRounds - 1));
    EXPECT_EQ(last->theme, ThemePreference::Light);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"app-prefs.json"});
}

}  // namespace
}  // namespace kestrune::app
