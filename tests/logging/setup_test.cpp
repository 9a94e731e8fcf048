/*
 * Starts real logging in a private home folder and checks what reaches the daily file, standard
 * error and the extra outputs. Tests set the environment before the start, log while the
 * LoggingGuard lives, and read the file once the guard has ended or been released, because that is
 * what completes it. Standard error is written by a thread of its own, so a test that reads it
 * while the guard is alive has to wait for the text. PruneTest calls the clean-up of old files
 * directly, with a fixed present time.
 */
#include "logging/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/pipeline.hpp"
#include "platform/fs.hpp"
#include "support/eventually.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::logging {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// lstat describes a link itself, not its target. The mask drops the file type but keeps the set-id
// and sticky bits, so comparing with 0700 also shows that none of those is set. After a failed
// call the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs each test with a private HOME, no filter override, and standard error going to a file.
class InitLoggingTest : public ::testing::Test {
protected:
    // Must stay ahead of stderr_path, which is built from its root.
    testing::IsolatedHome home;
    fs::path stderr_path = home.root() / "stderr.txt";
    int stderr_fd = -1;

    void SetUp() override {
        home.env().set(std::string(kFilterVariable), std::nullopt);
        stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(stderr_fd, 0);
    }
    // The pipeline goes first and the descriptor after it: once closed, the number can be given to
    // the next file opened, and a pipeline still in place would write log lines into that file.
    void TearDown() override {
        // Later tests must not write into this test's descriptor or folder.
        detail::install_pipeline(nullptr);
        ::close(stderr_fd);
    }

    fs::path log_dir() const { return home.home() / ".local" / "state" / "kestrune" / "logs"; }
    fs::path today_file() const { return log_dir() / daily_file_name(kLogFilePrefix, system_clock::now()); }

    // The file's records as ordered JSON objects.
    std::vector<nlohmann::ordered_json> file_records() const {
        std::vector<nlohmann::ordered_json> out;
        auto text = platform::read_file(today_file());
        // A file that does not exist counts as one without records.
        if (!text) return out;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            // parse throws on text that is not complete JSON, so a torn or mixed-up line fails the
            // test. Each record must end in a newline: with one at index 10, the record is bytes 0
            // to 9 and the next starts at 11.
            out.push_back(nlohmann::ordered_json::parse(text->substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }
    std::vector<std::string> file_messages() const {
        std::vector<std::string> out;
        // Every record in the file must have a message, since operator[] on a const object cannot
        // add a missing member.
        for (const auto& r : file_records()) out.push_back(r["fields"]["message"]);
        return out;
    }
    std::string stderr_text() const { return platform::read_file(stderr_path).value_or(""); }

    LoggingOptions options() const {
        LoggingOptions o;
        // Logging gets a descriptor of its own, so the test program's real standard error is
        // neither redirected nor mixed with the output under test.
        o.stderr_fd = stderr_fd;
        return o;
    }
    LoggingGuard start() { return init_logging(options()); }
};

// Six records on which the tested filters disagree: the program's own targets at three levels, and
// a foreign one on both sides of the default limit. The expected lists follow this order, so a
// change here affects each test that calls it.
void emit_probe_records() {
    info("kestrune_lib::probe", "ours info");
    debug("kestrune_lib::probe", "ours debug");
    trace("kestrune::frontend", "frontend trace");
    info("kestrune_lib::api::request_log", "request info");
    info("libgit2", "foreign info");
    warn("libgit2", "foreign warn");
}

TEST_F(InitLoggingTest, DefaultStartWritesTheStartRecordAndFiltersDebugAndForeignInfo) {
    {
        LoggingGuard guard = start();
        EXPECT_TRUE(guard.file_logging());
        emit_probe_records();
    }
    EXPECT_EQ(file_messages(), (std::vector<std::string>{"kestrune started", "ours info", "request info", "foreign warn"}));

    // Can be read now because the guard ended with the block above.
    auto records = file_records();
    ASSERT_FALSE(records.empty());
    const auto& started = records[0];
    // ordered_json keeps the order of the file, so this checks the written order too. The span
    // members are absent because no span is open during the start.
    std::vector<std::string> keys;
    for (const auto& [key, value] : started.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
    EXPECT_EQ(started["level"], "INFO");
    EXPECT_EQ(started["target"], "kestrune_lib::logging");
    EXPECT_EQ(started["fields"]["os"], "linux");
    EXPECT_EQ(started["fields"]["version"], KESTRUNE_VERSION);
    EXPECT_EQ(started["fields"]["crash_reporting"], false);
    EXPECT_EQ(started["fields"]["log_dir"], log_dir().string());
    std::string timestamp = started["timestamp"];
    // 27 characters, which leaves room for exactly six digits of fraction before the Z.
    EXPECT_EQ(timestamp.size(), std::string("2024-03-01T09:05:07.123456Z").size());
    EXPECT_EQ(timestamp.back(), 'Z');

    // The same records reach standard error as plain text (not a terminal: no colour).
    std::string err = stderr_text();
    EXPECT_NE(err.find(" INFO kestrune_lib::probe: ours info\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("ours debug"), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// With a umask of 0 nothing is taken away from the requested modes, so 0700 and 0600 can come only
// from the logging code itself. The mask applies to the whole process and is put back before the
// checks.
TEST_F(InitLoggingTest, FoldersAndFilesAreOwnerOnly) {
    ::mode_t old = ::umask(0);
    { LoggingGuard guard = start(); }
    ::umask(old);
    // The parents are checked as well, since the start has to create the whole path in an empty
    // home.
    EXPECT_EQ(mode_of(home.home() / ".local"), 0700u);
    EXPECT_EQ(mode_of(home.home() / ".local" / "state" / "kestrune"), 0700u);
    EXPECT_EQ(mode_of(log_dir()), 0700u);
    EXPECT_EQ(mode_of(today_file()), 0600u);
}

TEST_F(InitLoggingTest, OverrideReplacesTheDefaultAndBadOverrideIsIgnored) {
    home.env().set(std::string(kFilterVariable), "kestrune_lib=debug");
    {
        LoggingGuard guard = start();
        emit_probe_records();
    }
    // Without a bare level, targets no directive names keep ERROR only.
    EXPECT_EQ(file_messages(), (std::vector<std::string>{"kestrune started", "build origin", "ours info", "ours debug",
                                                         "request info"}));
    // "build origin" comes second, right after the start record, and appears under this debug
    // override but not under the default filter.
    auto origin = file_records()[1]["fields"]["origin"].get<std::string>();
    EXPECT_TRUE(origin.starts_with("kestrune-origin=") && origin.ends_with(";")) << origin;
    // 12 characters between the equals sign and the semicolon; the final 1 is the semicolon.
    EXPECT_EQ(origin.size(), std::string("kestrune-origin=").size() + 12 + 1);

    // A second start on the same day appends, so the records of the first run would otherwise head
    // the next list.
    fs::remove(today_file());
    // One bad directive discards the whole override. If its valid part, "debug", were kept, "ours
    // debug" and "foreign info" would appear; the list below is that of the default filter.
    home.env().set(std::string(kFilterVariable), "debug,not a directive");
    {
        LoggingGuard guard = start();
        emit_probe_records();
    }
    EXPECT_EQ(file_messages(), (std::vector<std::string>{"kestrune started", "ours info", "request info", "foreign warn"}));
}

TEST_F(InitLoggingTest, SecondStartOnTheSameDayAppends) {
    { LoggingGuard guard = start(); info("kestrune_lib::probe", "first"); }
    { LoggingGuard guard = start(); info("kestrune_lib::probe", "second"); }
    EXPECT_EQ(file_messages(), (std::vector<std::string>{"kestrune started", "first", "kestrune started", "second"}));
}

// A local flood cannot fill the disk: the day's file stops at the configured size, and the
// records that did not fit are all counted in its last line.
TEST_F(InitLoggingTest, TheDailyFileStopsAtItsSizeCapAndCountsTheRest) {
    constexpr std::uint64_t kCap = 4096;
    // A flood line takes about 125 bytes, so 500 of them come to over 60 kB, some fifteen times
    // the cap.
    constexpr std::size_t kFlood = 500;
    home.env().set(std::string(kLogMaxBytesVariable), std::to_string(kCap));
    {
        LoggingGuard guard = start();
        for (std::size_t i = 0; i < kFlood; ++i) info("kestrune_lib::probe", "flood", {{"i", i}});
    }
    auto records = file_records();
    // At least one ordinary record and the two notices; the index records.size() - 2 below relies
    // on it.
    ASSERT_GE(records.size(), 3u);
    const auto& cut = records[records.size() - 2];
    const auto& count = records.back();
    // Info lines stop short of the cap, in front of the warnings' reserve.
    EXPECT_EQ(cut["fields"]["message"], "log file nearly full; further info and debug lines for this day are dropped");
    const std::size_t dropped = count["fields"]["dropped_lines"];
    EXPECT_EQ(count["fields"]["message"], fmt::format("{} lines were dropped after this file reached its size limit", dropped));
    // Leaves out the two notices, which the logger adds itself and which are not part of the 501
    // records sent.
    const std::size_t kept = records.size() - 2;
    EXPECT_EQ(kept + dropped, 1 + kFlood);  // "kestrune started" and the flood, each written or counted

    // Everything before the two notices fits the share of the cap info lines may fill.
    const std::string text = platform::read_file(today_file()).value();
    // Begins at the final newline and steps back over two lines, so that notices_start + 1 is the
    // length of the text before the notices. In "a\nb\nc\n" it goes from 5 to 3 to 1, and the 2
    // bytes "a\n" remain.
    std::size_t notices_start = text.size() - 1;
    for (int n = 0; n < 2; ++n) notices_start = text.rfind('\n', notices_start - 1);
    EXPECT_LE(notices_start + 1, kCap - kCap / kWarningReserveShare);
}

TEST_F(InitLoggingTest, RecordsAfterReleaseStillReachStandardErrorButNotTheFile) {
    LoggingGuard guard = start();
    EXPECT_TRUE(guard.release());
    info("kestrune_lib::probe", "late");
    // release has completed the file, so it can be read while the guard is still alive, and "late"
    // must not have been added to it.
    EXPECT_EQ(file_messages(), std::vector<std::string>{"kestrune started"});
    // Standard error is written by its console thread, so the line arrives shortly after.
    EXPECT_TRUE(testing::eventually([&] { return stderr_text().find("late") != std::string::npos; })) << stderr_text();
}

TEST_F(InitLoggingTest, WithoutALogFolderFileLoggingIsOff) {
    // A regular file where the state folder should be makes the log folder impossible.
    ASSERT_TRUE(platform::write_file_atomic(home.root() / "blocker", "x"));
    home.env().set("XDG_STATE_HOME", (home.root() / "blocker").string());
    // Has to exist before the start, because the warning is logged inside init_logging.
    Capture capture;
    LoggingGuard guard = start();
    EXPECT_FALSE(guard.file_logging());

    const std::string line = std::string(kNoLogDirText) + "\n";
    std::string err;
    testing::eventually([&] {
        err = stderr_text();
        // The search begins behind the length of the plain notice, so that words within the notice
        // cannot pass for the warning. Once the warning has arrived, the notice printed before it
        // is there too.
        return err.find("log directory unavailable, file logging disabled", line.size()) != std::string::npos;
    });
    // Position 0: the notice comes before any log line.
    ASSERT_EQ(err.find(line), 0u) << err;
    EXPECT_EQ(err.find(line, 1), std::string::npos);  // printed once
    auto warnings = capture.find("log directory unavailable, file logging disabled");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, Level::Warn);
    EXPECT_EQ(warnings[0].target, "kestrune_lib::logging");
    EXPECT_TRUE(capture.find("kestrune started").empty());
    // An unusable XDG_STATE_HOME does not make logging fall back to the default folder under HOME.
    EXPECT_FALSE(fs::exists(home.home() / ".local"));
}

// Keeps the messages in the order of arrival. The lock is there because records can be logged from
// several threads at once.
class RecordingOutput : public ExtraOutput {
public:
    void on_record(const Record& record) override {
        std::lock_guard lock(mutex);
        messages.push_back(record.message);
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

TEST_F(InitLoggingTest, ExtraOutputsGetOnlyWarnAndErrorRecordsThatPassTheFilter) {
    // "warn" is the limit for all targets, and "quiet" is raised to error. "filtered warning"
    // therefore has a level that extra outputs accept, yet must be held back by the filter.
    home.env().set(std::string(kFilterVariable), "warn,quiet=error");
    auto output = std::make_shared<RecordingOutput>();
    LoggingOptions with_output = options();
    // The test keeps its own shared_ptr, since the options are moved into init_logging while the
    // messages are read afterwards.
    with_output.extra_outputs.push_back(output);
    LoggingGuard guard = init_logging(std::move(with_output));
    info("kestrune_lib::probe", "an info");
    warn("kestrune_lib::probe", "a warning");
    error("kestrune_lib::probe", "an error");
    warn("quiet", "filtered warning");
    // Read without waiting: an extra output is called on the logging thread, before warn or error
    // returns.
    EXPECT_EQ(output->messages, (std::vector<std::string>{"a warning", "an error"}));
}

TEST(CrashEventFilterTest, ErrorIsEventWarnIsBreadcrumb) {
    EXPECT_EQ(crash_event_filter(Level::Error), CrashEventKind::Event);
    EXPECT_EQ(crash_event_filter(Level::Warn), CrashEventKind::Breadcrumb);
    for (Level level : {Level::Info, Level::Debug, Level::Trace}) EXPECT_EQ(crash_event_filter(level), CrashEventKind::Ignore);
}

class PruneTest : public ::testing::Test {
protected:
    testing::IsolatedHome home;
    fs::path dir = home.root() / "logs";
    // Taken once, so that file ages and the cutoff are measured from the same instant. With a
    // second reading of the clock, the file of exactly 30 days would already be too old.
    const system_clock::time_point now = system_clock::now();
    void SetUp() override { fs::create_directories(dir); }

    void make_file(const std::string& name, seconds age) {
        ASSERT_TRUE(platform::write_file_atomic(dir / name, "x"));
        // After the write, which sets the time to the present.
        set_mtime(dir / name, age, 0);
    }
    void set_mtime(const fs::path& path, seconds age, int flags) {
        // Works in nanoseconds and then splits them: 1'500'000'000 becomes 1 s and 500'000'000 ns.
        // Cutting to whole seconds would make the file of exactly 30 days slightly older than the
        // cutoff, and it would be deleted.
        auto when = duration_cast<nanoseconds>((now - age).time_since_epoch()).count();
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when / 1'000'000'000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(when % 1'000'000'000);
        // With AT_SYMLINK_NOFOLLOW in flags the link itself gets the date; with 0 it would go to
        // the link's target.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path;
    }
};

constexpr seconds kDay(86'400);

TEST_F(PruneTest, DeletesOnlyRegularFilesStrictlyOlderThanTheCutoff) {
    // One second beyond the limit, against the file of exactly 30 days below, which must stay:
    // together they fix the comparison as strict.
    make_file("kestrune.log.2024-01-01", 30 * kDay + seconds(1));
    make_file("notes.txt", 90 * kDay);  // any name counts
    make_file("kestrune.log.exactly", 30 * kDay);
    make_file("kestrune.log.recent", 29 * kDay);
    fs::create_directory(dir / "old-folder");
    // Old enough to be deleted, as is the link below; both stay because they are not regular
    // files.
    set_mtime(dir / "old-folder", 90 * kDay, 0);
    // Lands beside the log folder and is new, so the link is the only old thing about this pair.
    make_file("../outside-target", 0s);
    fs::create_symlink(home.root() / "outside-target", dir / "old-link");
    set_mtime(dir / "old-link", 90 * kDay, AT_SYMLINK_NOFOLLOW);

    prune_old_logs(dir, kLogRetentionDays, now);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    // A folder listing has no set order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kestrune.log.exactly", "kestrune.log.recent", "old-folder", "old-link"}));
    EXPECT_TRUE(fs::exists(home.root() / "outside-target"));
}

TEST_F(PruneTest, MissingFolderIsSilentlyIgnored) {
    Capture capture;
    prune_old_logs(dir / "missing", kLogRetentionDays, now);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(InitLoggingTest, StartPrunesTheLogFolderBeforeWriting) {
    // The start would create the folder itself, but the old file has to be there before it.
    ASSERT_TRUE(platform::create_dirs(log_dir()));
    ASSERT_TRUE(platform::write_file_atomic(log_dir() / "kestrune.log.2000-01-01", "old\n"));
    // Access and modification time, both 2000-01-01 00:00 UTC. It is the modification time that
    // makes the file old, not the date in its name.
    struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (log_dir() / "kestrune.log.2000-01-01").c_str(), old_times, 0), 0);
    { LoggingGuard guard = start(); }
    EXPECT_FALSE(fs::exists(log_dir() / "kestrune.log.2000-01-01"));
    EXPECT_TRUE(fs::exists(today_file()));
}

}  // namespace
}  // namespace kestrune::logging
