// The diagnostic-log archive read back with libzip: which files go in, in what order, with what
// dates, and how a save that fails leaves the chosen place.
#include "logging/log_export.hpp"

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "platform/host.hpp"
#include "support/isolated_home.hpp"
#include "support/zip_archive.hpp"

namespace kestrune::logging {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// 2024-05-01 21:46:41 UTC: an odd second, so that the archive's two-second clock shows its rounding.
const Clock::time_point kExportTime = Clock::from_time_t(1714600001);

// Reports an unreadable archive but goes on with an empty list: the ASSERT macros return without a
// value, so they cannot be used in a function that returns one.
std::vector<testing::ZipEntry> read_archive(const std::string& bytes) {
    auto entries = testing::read_zip(bytes);
    EXPECT_TRUE(entries.has_value()) << "not a readable zip archive";
    return entries.value_or(std::vector<testing::ZipEntry>{});
}

std::vector<std::string> names(const std::vector<testing::ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

// The temporary stream is flushed and closed at the end of the statement, so the content can be
// read back by the next one.
void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Doubled braces are fmt's escape for single ones. The path goes in as it is, so the folder's name
// must hold no character that JSON escapes. The timestamp is kExportTime in whole seconds.
std::string expected_system_info(const fs::path& log_dir) {
    return fmt::format("{{\n  \"app_version\": \"{}\",\n  \"arch\": \"{}\",\n  \"log_dir\": \"{}\",\n  \"os\": \"{}\",\n"
                       "  \"timestamp\": 1714600001\n}}",
                       KESTRUNE_VERSION, platform::kHostArch, log_dir.string(), platform::kHostOs);
}

class LogExportTest : public ::testing::Test {
protected:
    // Must stay ahead of log_dir, whose initializer uses it: members are initialised in the order
    // of their declaration.
    testing::TempFolder folder{"log-export"};
    fs::path log_dir = folder / "logs";
    void SetUp() override { fs::create_directory(log_dir); }
};

TEST_F(LogExportTest, PacksTheDailyLogFilesThenTheSystemDescription) {
    std::string busy_day;
    // About 529 kB of nearly equal lines, enough to tell a compressed archive from a stored one by
    // its size at the end of the test.
    for (int i = 0; i < 20'000; ++i) busy_day += fmt::format(R"({{"level":"INFO","n":{}}})" "\n", i);
    write(log_dir / "kestrune.log.2024-04-30", "first day\n");
    write(log_dir / "kestrune.log", "undated\n");
    write(log_dir / "kestrune.log.2024-05-01", busy_day);
    // This name and the next two miss the full "kestrune.log" prefix, each in another way;
    // "kestrune.log" alone, without a date, is enough to be packed.
    write(log_dir / "kestrune.txt", "not a log");
    write(log_dir / "other.log", "not ours");
    write(log_dir / "kestrune.lo", "too short a name");
    // Has the right prefix but is a folder: it must be neither packed nor searched for log files
    // inside.
    fs::create_directory(log_dir / "kestrune.log.d");
    write(log_dir / "kestrune.log.d" / "kestrune.log.inner", "inside a subfolder");
    write(folder / "secret", "outside the log folder");
    // Following this link would put a file from outside the log folder into the archive, although
    // the link's own name fits.
    fs::create_symlink(folder / "secret", log_dir / "kestrune.log.link");

    auto archive = build_diagnostic_archive(log_dir, kExportTime);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    auto entries = read_archive(*archive);

    std::vector<std::string> listed;  // the order the folder listing yields
    for (const auto& entry : fs::directory_iterator(log_dir)) {
        const auto name = entry.path().filename().string();
        // is_regular_file follows links and is true for the link to "secret", hence the separate
        // is_symlink test.
        if (entry.is_regular_file() && !entry.is_symlink() && name.starts_with("kestrune.log")) listed.push_back(name);
    }
    // Comes after the log files, whatever order the folder listing has.
    listed.push_back("system_info.json");
    EXPECT_EQ(names(entries), listed);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
        if (entry.name == "kestrune.log.2024-05-01") {
            EXPECT_EQ(entry.content, busy_day);
        } else if (entry.name == "kestrune.log") {
            EXPECT_EQ(entry.content, "undated\n");
        }
    }
    EXPECT_EQ(entries.back().content, expected_system_info(log_dir));
    // A quarter of the busy day is about 132 kB; the archive as a whole, with its headers and the
    // other entries, must stay below that.
    EXPECT_LT(archive->size(), busy_day.size() / 4) << "entries are compressed";
}

TEST_F(LogExportTest, AnEmptyFolderGivesOnlyTheSystemDescription) {
    auto archive = build_diagnostic_archive(log_dir, kExportTime);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    auto entries = read_archive(*archive);
    // No log files is no error: the archive is still made, with one entry.
    ASSERT_EQ(names(entries), std::vector<std::string>{"system_info.json"});
    EXPECT_EQ(entries[0].content, expected_system_info(log_dir));
}

// Entry dates carry no zone; whatever the machine's zone, they show the UTC clock of the export.
TEST_F(LogExportTest, EntriesAreDatedWithTheUtcClockOfTheExport) {
    write(log_dir / "kestrune.log.2024-05-01", "x\n");
    std::tm utc{};
    const std::time_t exported = Clock::to_time_t(kExportTime);
    ::gmtime_r(&exported, &utc);
    // POSIX zone strings count hours west of UTC as positive: EST5 is five hours behind, JST-9
    // nine ahead, and NPT-5:45 has an offset that is not a whole hour.
    for (const std::string zone : {"UTC0", "EST5", "JST-9", "NPT-5:45"}) {
        testing::ScopedEnv env;
        // localtime_r need not look at TZ again by itself, so tzset follows each change, and once
        // more after the loop when the last ScopedEnv is gone.
        env.set("TZ", zone);
        ::tzset();
        auto archive = build_diagnostic_archive(log_dir, kExportTime);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        for (const auto& entry : read_archive(*archive)) {
            std::tm shown{};
            ::localtime_r(&entry.mtime, &shown);  // libzip reads the bare clock in the local zone
            // localtime_r undoes the local-zone reading, which leaves the clock as stored in the
            // archive. Zip times count in steps of two seconds, so 21:46:41 is stored as 21:46:40,
            // hence the - 1. Both sides use the raw tm values, with years from 1900 and months
            // from 0.
            EXPECT_EQ(fmt::format("{}-{}-{} {}:{}:{}", shown.tm_year, shown.tm_mon, shown.tm_mday, shown.tm_hour,
                                  shown.tm_min, shown.tm_sec),
                      fmt::format("{}-{}-{} {}:{}:{}", utc.tm_year, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                  utc.tm_sec - 1))
                << zone << " " << entry.name;
        }
    }
    ::tzset();
}

TEST_F(LogExportTest, AFolderThatCannotBeListedFails) {
    write(folder / "plain-file", "");
    // Unlike an empty folder, one that cannot be read must not give an archive with just the
    // system description. The system's own error text follows the fixed prefix.
    const std::pair<fs::path, std::string> cases[] = {
        {folder / "missing", "read log dir: No such file or directory"},
        {folder / "plain-file", "read log dir: Not a directory"},
    };
    for (const auto& [dir, text] : cases) {
        auto archive = build_diagnostic_archive(dir, kExportTime);
        ASSERT_FALSE(archive.has_value()) << dir;
        EXPECT_EQ(archive.error().to_string(), text);
    }
}

TEST(LogExportNameTest, SuggestedNameCarriesTheSecondsSince1970) {
    EXPECT_EQ(suggested_archive_name(kExportTime), "kestrune-logs-1714600001.zip");
    // A time before 1970 is raised to 0; -5 would otherwise put a minus sign into the name.
    EXPECT_EQ(suggested_archive_name(Clock::from_time_t(-5)), "kestrune-logs-0.zip");
}

TEST_F(LogExportTest, SavingReplacesTheChosenFileOrLeavesItsPlaceAsItWas) {
    // The end record of a zip without entries, 22 bytes long. Its zero bytes would cut the content
    // short if it were handled as a C string anywhere on the way to the file.
    const std::string archive = "PK\x05\x06" + std::string(18, '\0');
    write(folder / "existing.zip", "old bytes");
    fs::create_directory(folder / "a-folder.zip");
    struct Case {
        fs::path target;
        bool saved;
        std::string error_start;
    };
    const Case cases[] = {
        {folder / "new.zip", true, ""},
        {folder / "existing.zip", true, ""},
        {folder / "no-such-folder" / "x.zip", false, "write zip: cannot create temporary file"},
        {folder / "a-folder.zip", false, "write zip: cannot replace"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that a record from an earlier save is not counted again.
        Capture capture;
        auto saved = save_diagnostic_archive(c.target, archive);
        auto logged = capture.find("diagnostic logs exported");
        if (c.saved) {
            ASSERT_TRUE(saved.has_value()) << c.target << ": " << saved.error();
            EXPECT_EQ(platform::read_file(c.target).value_or(""), archive);
            // Holds for the replaced file as well: it gets the owner-only mode of a new file and
            // does not keep the mode that the old one was created with.
            EXPECT_EQ(testing::file_mode(c.target), 0600u);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].target, "kestrune_lib::logging::export");
            EXPECT_EQ(*find_field(logged[0], "path"), FieldValue(c.target.string()));
            EXPECT_EQ(*find_field(logged[0], "bytes"), FieldValue(std::uint64_t{archive.size()}));
        } else {
            ASSERT_FALSE(saved.has_value()) << c.target;
            EXPECT_TRUE(saved.error().to_string().starts_with(c.error_start)) << saved.error();
            // A failed save is reported through the returned error alone; the export record means
            // that the file is in place.
            EXPECT_TRUE(logged.empty());
        }
    }
    EXPECT_TRUE(fs::is_directory(folder / "a-folder.zip"));
    // The replacement fails after a temporary file was made; one left behind under a name that
    // begins with the target's would be listed here.
    EXPECT_EQ(folder.names_starting("a-folder.zip"), std::vector<std::string>{"a-folder.zip"}) << "no temporary file left";
}

}  // namespace
}  // namespace kestrune::logging
