// The crash-reporting switch and the install id as the preferences file keeps them: what start-up
// makes of each stored state, and what the page's switch writes, answers and leaves in memory.
#include "app/crash_reporting.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/builtin_config.hpp"
#include "app/preferences.hpp"
#include "logging/log.hpp"
#include "services/crash_report/install_id.hpp"
#include "support/file_bytes.hpp"
#include "support/file_size_limit.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::app {
namespace {

namespace fs = std::filesystem;
namespace crash = services::crash_report;

// 32 lower-case hex digits; the rejected ids below differ from this form in length, letter case or
// alphabet.
constexpr const char* kValidId = "0123456789abcdef0123456789abcdef";

using kestrune::testing::read_bytes;

// Gives each test its own home folder. The reporting flag and the current install id belong to the
// whole process, so they are reset on both sides of a test or one test's state would show in the
// next.
class CrashReportingPrefsTest : public ::testing::Test {
protected:
    void SetUp() override { crash::switch_crash_reporting_off(); }
    void TearDown() override { crash::switch_crash_reporting_off(); }

    // Spelled out here instead of asked of the program, so the tests also pin where the
    // preferences are kept.
    fs::path folder() const { return home_.home() / ".local" / "share" / std::string(kAppIdentifier); }
    fs::path file() const { return folder() / "app-prefs.json"; }
    void write_file(const std::string& bytes) const {
        fs::create_directories(folder());
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the code under test reads it.
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // Parsing throws on malformed JSON, so a test that calls this also demands that the file is
    // well formed.
    nlohmann::json stored() const { return nlohmann::json::parse(read_bytes(file())); }

    testing::IsolatedHome home_;
};

// Builds a preferences file as text. The extra part goes in unchanged before the closing brace and
// must bring its own comma: prefs_text(false, std::nullopt, ",\"other\":1") ends in
// "crash_reporting_enabled":false,"other":1}.
std::string prefs_text(bool reporting, std::optional<std::string> id, std::string_view extra = "") {
    std::string text = "{\"first_close_notified\":true,\"crash_reporting_enabled\":";
    text += reporting ? "true" : "false";
    if (id) text += ",\"install_id\":\"" + *id + "\"";
    return text + std::string(extra) + "}";
}

// With reporting on, a valid stored id is returned without a write, and a missing or malformed one
// is replaced by a new id that is saved. With reporting off no id is returned, and a stored one is
// removed from the file. A file whose switch is not a boolean counts as corrupt: it yields no id
// and is left as it is.
TEST_F(CrashReportingPrefsTest, StartUpKeepsMakesOrDropsTheIdAsTheFileSays) {
    struct Case {
        std::string name;
        std::optional<std::string> file;  // none: no file
        bool id_expected;
        std::string id_kept;   // the id that must come back, when one was valid
        // Compared byte by byte; when this is true, id_in_file is not looked at.
        bool file_untouched;
        bool id_in_file;
    };
    const std::string upper(32, 'A');
    const Case cases[] = {
        {"first start", std::nullopt, true, "", false, true},
        // The unknown member would vanish if the file were rewritten.
        {"valid id, reporting on", prefs_text(true, kValidId, ",\"other\":1"), true, kValidId, true, true},
        {"upper-case id", prefs_text(true, upper), true, "", false, true},
        {"31 digits", prefs_text(true, std::string(31, 'a')), true, "", false, true},
        {"33 digits", prefs_text(true, std::string(33, 'a')), true, "", false, true},
        {"reporting off with an id", prefs_text(false, kValidId), false, "", false, false},
        {"reporting off without an id", prefs_text(false, std::nullopt, ",\"other\":1"), false, "", true, false},
        {"corrupt", std::string("{\"crash_reporting_enabled\":\"yes\",\"install_id\":\"") + kValidId + "\"}", false, "", true,
         true},
    };
    for (const auto& c : cases) {
        // Drops what the previous case left, so that the case without a file is a real first
        // start.
        fs::remove_all(folder());
        if (c.file) write_file(*c.file);
        const std::string before = read_bytes(file());

        const auto id = install_id_at_start();

        EXPECT_EQ(id.has_value(), c.id_expected) << c.name;
        if (id) {
            EXPECT_TRUE(crash::is_valid_install_id(*id)) << c.name << ": " << *id;
            // An empty id_kept means that a new id is expected; its value cannot be known here, so
            // only its form is checked.
            if (!c.id_kept.empty()) {
                EXPECT_EQ(*id, c.id_kept) << c.name;
            }
        }
        if (c.file_untouched) {
            EXPECT_EQ(read_bytes(file()), before) << c.name;
            continue;
        }
        const auto now = stored();
        EXPECT_EQ(now.contains("install_id"), c.id_in_file) << c.name;
        if (id) {
            // The id in use must be the saved one, or the next start would carry a different id.
            EXPECT_EQ(now["install_id"], *id) << c.name;
        }
        if (c.file) {
            EXPECT_EQ(now["first_close_notified"], true) << c.name << ": other members kept";
        }
    }
}

TEST_F(CrashReportingPrefsTest, AnIdThatCannotBeSavedIsNotUsed) {
    logging::Capture capture;
    // Starts with a value, so an empty result can only come from the call below.
    std::optional<std::string> id = "unset";
    // Eight bytes cannot hold even the 32 digits of an id, so saving must fail.
    testing::with_file_size_limit(8, [&] { id = install_id_at_start(); });
    EXPECT_FALSE(id.has_value());
    const auto warnings = capture.find("install id not saved; crash reports carry no install id");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "kestrune_lib::logging::install_id");
    EXPECT_NE(logging::find_field(warnings[0], "error"), nullptr);
}

TEST_F(CrashReportingPrefsTest, StoredPreferenceIsOnUnlessTheFileSaysOffOrCannotBeRead) {
    struct Case {
        std::optional<std::string> file;
        bool enabled;
    };
    // A missing file or a missing member means on. A file that does not parse, or that names the
    // switch twice, means off, even when both entries say true.
    const Case cases[] = {
        {std::nullopt, true},
        {"{}", true},
        {prefs_text(true, std::nullopt), true},
        {prefs_text(false, std::nullopt), false},
        {"{\"crash_reporting_enabled\":false", false},
        {"{\"crash_reporting_enabled\":true,\"crash_reporting_enabled\":true}", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        if (c.file) write_file(*c.file);
        EXPECT_EQ(crash_reporting_enabled(), c.enabled) << c.file.value_or("<no file>");
    }
}

// Each case starts from a stored state, flips the switch and checks the answer, the file and what
// the running process now carries.
TEST_F(CrashReportingPrefsTest, SwitchWritesTheFileAndFollowsWhatItReadsBack) {
    struct Case {
        std::string name;
        std::optional<std::string> file;
        bool enable;
        // Read only when the case switches reporting on.
        bool keeps_stored_id;
    };
    // A stored id survives only if it is valid and reporting was already on in the file. Switching
    // on from off makes a new id although the old one is still stored, and the id inside the
    // unparsable text is not salvaged.
    const Case cases[] = {
        {"off", prefs_text(true, kValidId), false, false},
        {"on from on keeps the id", prefs_text(true, kValidId), true, true},
        {"on from off makes a new id", prefs_text(false, kValidId), true, false},
        {"on over an invalid id", prefs_text(true, std::string(32, 'G')), true, false},
        {"on over a corrupt file", std::string("[") + kValidId + "]", true, false},
        {"off over a corrupt file", std::string("[") + kValidId + "]", false, false},
        {"on without a file", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        if (c.file) write_file(*c.file);
        crash::set_install_id(std::string(kValidId));
        // Set to the opposite of what the case asks for, so a call that changed nothing in memory
        // would fail the check below.
        crash::CRASH_REPORTING_ACTIVE.store(!c.enable);
        logging::Capture capture;

        auto answer = set_crash_reporting_pref(c.enable);

        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.enable) << c.name;
        EXPECT_EQ(crash::CRASH_REPORTING_ACTIVE.load(), c.enable) << c.name;
        const auto now = stored();
        EXPECT_EQ(now["crash_reporting_enabled"], c.enable) << c.name;
        if (c.enable) {
            ASSERT_TRUE(now.contains("install_id")) << c.name;
            const std::string id = now["install_id"];
            EXPECT_TRUE(crash::is_valid_install_id(id)) << c.name;
            // Works both ways: a kept id must equal the stored one and a new id must differ from
            // it.
            EXPECT_EQ(id == kValidId, c.keeps_stored_id) << c.name;
            EXPECT_EQ(crash::current_install_id(), id) << c.name;
        } else {
            EXPECT_FALSE(now.contains("install_id")) << c.name;
            EXPECT_EQ(crash::current_install_id(), std::nullopt) << c.name;
        }
        const auto logged = capture.find("crash reporting preference changed");
        // The capture is created anew for each case, so exactly one record is expected each time.
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_EQ(logged[0].target, "kestrune_lib::logging::sentry_client");
        EXPECT_EQ(std::get<bool>(*logging::find_field(logged[0], "enabled")), c.enable);
    }
}

TEST_F(CrashReportingPrefsTest, TurningOffTakesEffectInMemoryEvenWhenTheFileCannotBeWritten) {
    write_file(prefs_text(true, kValidId));
    const std::string before = read_bytes(file());
    crash::set_install_id(std::string(kValidId));
    crash::CRASH_REPORTING_ACTIVE.store(true);

    // Starts as a success, so the error checked below must come from the call.
    Result<bool> answer = true;
    testing::with_file_size_limit(8, [&] { answer = set_crash_reporting_pref(false); });

    ASSERT_FALSE(answer.has_value());
    // The prefix shows that the failing write was to a temporary file, which fits the preferences
    // file keeping its old bytes below.
    EXPECT_TRUE(answer.error().to_string().starts_with("write temp prefs: ")) << answer.error();
    // Switching off must not depend on the disk: the flag and the id are cleared in memory
    // although the call answers with an error.
    EXPECT_FALSE(crash::CRASH_REPORTING_ACTIVE.load());
    EXPECT_EQ(crash::current_install_id(), std::nullopt);
    EXPECT_EQ(read_bytes(file()), before);
}

TEST_F(CrashReportingPrefsTest, AThemeStoreThatReplacesACorruptFileSwitchesReportingOff) {
    // The theme itself is valid; the number where first_close_notified should be a boolean is what
    // makes this file corrupt.
    write_file("{\"theme\":\"dark\",\"first_close_notified\":1}");
    crash::set_install_id(std::string(kValidId));
    crash::CRASH_REPORTING_ACTIVE.store(true);

    // The last argument is the callback through which a store that replaces a corrupt file turns
    // reporting off in the running process, so that memory agrees with the new file.
    auto stored_theme = store_theme_preference(folder(), ThemePreference::Light, crash::switch_crash_reporting_off);

    ASSERT_TRUE(stored_theme.has_value());
    EXPECT_FALSE(crash::CRASH_REPORTING_ACTIVE.load());
    EXPECT_EQ(crash::current_install_id(), std::nullopt);
    // The new file has to say false outright, because a file without this member reads as on.
    EXPECT_EQ(stored()["crash_reporting_enabled"], false);
    EXPECT_FALSE(crash_reporting_enabled());
}

}  // namespace
}  // namespace kestrune::app
