#include "logging/file_writer.hpp"

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::logging {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

system_clock::time_point utc(int days_since_epoch, int hour, int minute, int second) {
    return system_clock::time_point(hours(24 * days_since_epoch + hour) + minutes(minute) + seconds(second));
}
constexpr int k2024_03_01 = 19783;

TEST(DailyFileNameTest, UsesTheUtcDate) {
    EXPECT_EQ(daily_file_name("kestrune.log", utc(k2024_03_01, 0, 0, 0)), "kestrune.log.2024-03-01");
    EXPECT_EQ(daily_file_name("kestrune.log", utc(k2024_03_01, 23, 59, 59) + milliseconds(999)), "kestrune.log.2024-03-01");
    EXPECT_EQ(daily_file_name("kestrune.log", utc(k2024_03_01 + 1, 0, 0, 0)), "kestrune.log.2024-03-02");
    EXPECT_EQ(daily_file_name("kestrune.log", utc(0, 0, 0, 0)), "kestrune.log.1970-01-01");
}

class DailyFileSinkTest : public ::testing::Test {
protected:
    testing::IsolatedHome home;
    fs::path dir = home.root() / "logs";
    void SetUp() override { fs::create_directories(dir); }
    std::string read(const std::string& name) { return platform::read_file(dir / name).value_or("<missing>"); }
};

TEST_F(DailyFileSinkTest, StartsANewFileWithTheFirstLineAfterUtcMidnight) {
    auto sink = DailyFileSink::open(dir, kLogFilePrefix, utc(k2024_03_01, 23, 0, 0));
    ASSERT_TRUE(sink);
    (*sink)->write_line(utc(k2024_03_01, 23, 59, 59), "a", LineWeight::Warning);
    (*sink)->write_line(utc(k2024_03_01 + 1, 0, 0, 0), "b", LineWeight::Warning);
    (*sink)->write_line(utc(k2024_03_01 + 1, 12, 0, 0), "c", LineWeight::Warning);
    (*sink)->flush();
    EXPECT_EQ(read("kestrune.log.2024-03-01"), "a\n");
    EXPECT_EQ(read("kestrune.log.2024-03-02"), "b\nc\n");
}

TEST_F(DailyFileSinkTest, ASecondStartOnTheSameDayAppends) {
    for (const char* line : {"first run", "second run"}) {
        auto sink = DailyFileSink::open(dir, kLogFilePrefix, utc(k2024_03_01, 8, 0, 0));
        ASSERT_TRUE(sink);
        (*sink)->write_line(utc(k2024_03_01, 9, 0, 0), line, LineWeight::Warning);
    }
    EXPECT_EQ(read("kestrune.log.2024-03-01"), "first run\nsecond run\n");
}

TEST_F(DailyFileSinkTest, FilesAreCreatedOwnerOnly) {
    ::mode_t old = ::umask(0);
    auto sink = DailyFileSink::open(dir, kLogFilePrefix, utc(k2024_03_01, 8, 0, 0));
    ::umask(old);
    ASSERT_TRUE(sink);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kestrune.log.2024-03-01").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DailyFileSinkTest, OpenFailsWhenTheFolderIsMissing) {
    auto sink = DailyFileSink::open(dir / "missing", kLogFilePrefix, utc(k2024_03_01, 8, 0, 0));
    ASSERT_FALSE(sink);
    EXPECT_NE(sink.error().to_string().find("missing"), std::string::npos);
}

class CappedFileTest : public DailyFileSinkTest {
protected:
    // Three of these lines fill the cap exactly: nine characters and a newline each.
    static constexpr std::uint64_t kCap = 30;
    static std::string numbered(int i) { return fmt::format("line {:04}", i); }

    std::unique_ptr<DailyFileSink> open_sink() {
        auto sink = DailyFileSink::open(dir, kLogFilePrefix, utc(k2024_03_01, 8, 0, 0), kCap);
        EXPECT_TRUE(sink);
        return sink ? std::move(*sink) : nullptr;
    }
    std::vector<std::string> lines(const std::string& name) {
        std::vector<std::string> out;
        std::string text = read(name);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
};

TEST_F(CappedFileTest, AFullDayDropsLinesAndSaysWhereAndHowMany) {
    auto sink = open_sink();
    for (int i = 0; i < 6; ++i) sink->write_line(utc(k2024_03_01, 9, 0, i), numbered(i), LineWeight::Warning);
    sink->write_line(utc(k2024_03_01 + 1, 0, 0, 1), "next day", LineWeight::Warning);
    sink->flush();

    auto first_day = lines("kestrune.log.2024-03-01");
    ASSERT_EQ(first_day.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(first_day.begin(), first_day.begin() + 3),
              (std::vector<std::string>{numbered(0), numbered(1), numbered(2)}));
    auto cut = nlohmann::json::parse(first_day[3]);
    EXPECT_EQ(cut["level"], "WARN");
    EXPECT_EQ(cut["timestamp"], "2024-03-01T09:00:03.000000Z");  // where the first line was dropped
    EXPECT_EQ(cut["fields"]["message"], "log file size limit reached; further lines for this day are dropped");
    EXPECT_EQ(cut["fields"]["max_bytes"], kCap);
    auto count = nlohmann::json::parse(first_day[4]);
    EXPECT_EQ(count["timestamp"], "2024-03-01T09:00:05.000000Z");  // the last dropped line's time
    EXPECT_EQ(count["fields"]["message"], "3 lines were dropped after this file reached its size limit");
    EXPECT_EQ(count["fields"]["dropped_lines"], 3);
    EXPECT_EQ(count["target"], "kestrune_lib::logging");

    // The new day starts with a full allowance.
    EXPECT_EQ(read("kestrune.log.2024-03-02"), "next day\n");
}

TEST_F(CappedFileTest, StoppingWritesTheCountOnlyWhenLinesWereDropped) {
    auto sink = open_sink();
    sink->write_line(utc(k2024_03_01, 9, 0, 0), numbered(0), LineWeight::Warning);
    sink->finish();
    EXPECT_EQ(lines("kestrune.log.2024-03-01"), std::vector<std::string>{numbered(0)});

    for (int i = 1; i < 4; ++i) sink->write_line(utc(k2024_03_01, 9, 0, i), numbered(i), LineWeight::Warning);
    sink->finish();
    auto all = lines("kestrune.log.2024-03-01");
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(all[4])["fields"]["message"], "1 line was dropped after this file reached its size limit");
}

TEST_F(CappedFileTest, ARestartOnAFullDayKeepsDropping) {
    auto first = open_sink();
    for (int i = 0; i < 3; ++i) first->write_line(utc(k2024_03_01, 9, 0, i), numbered(i), LineWeight::Warning);
    first.reset();

    auto second = open_sink();
    second->write_line(utc(k2024_03_01, 10, 0, 0), "after restart", LineWeight::Warning);
    second->finish();
    auto all = lines("kestrune.log.2024-03-01");
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2], numbered(2));
    EXPECT_EQ(nlohmann::json::parse(all[4])["fields"]["dropped_lines"], 1);
}

// When the next day's file cannot be opened the lines go on to the full file, where they are
// dropped: the two notices must still appear once each, not once per line.
TEST_F(CappedFileTest, NoticesStayOnceWhenTheNextFileCannotBeOpened) {
    fs::create_directory(dir / "kestrune.log.2024-03-02");
    auto sink = open_sink();
    for (int i = 0; i < 3; ++i) sink->write_line(utc(k2024_03_01, 9, 0, i), numbered(i), LineWeight::Warning);
    for (int i = 0; i < 50; ++i) sink->write_line(utc(k2024_03_01 + 1, 0, 0, i), numbered(i), LineWeight::Warning);
    sink->finish();
    auto all = lines("kestrune.log.2024-03-01");
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(all[4])["fields"]["dropped_lines"], 50);
}

// A flood of info lines (a busy day's request lines) stops short of the cap: the day's warnings
// still land after it, up to the cap itself.
TEST_F(DailyFileSinkTest, InfoLinesLeaveTheLastEighthOfTheCapToWarnings) {
    // Lines of ten bytes: info may fill 7,000 of the 8,000, warnings the rest.
    constexpr std::uint64_t kCap = 8000;
    auto sink = DailyFileSink::open(dir, kLogFilePrefix, utc(k2024_03_01, 8, 0, 0), kCap);
    ASSERT_TRUE(sink);
    for (int i = 0; i < 1000; ++i) {
        (*sink)->write_line(utc(k2024_03_01, 9, 0, 0), fmt::format("info {:04}", i), LineWeight::Ordinary);
    }
    for (int i = 0; i < 100; ++i) {
        (*sink)->write_line(utc(k2024_03_01, 9, 0, 1), fmt::format("warn {:04}", i), LineWeight::Warning);
    }
    (*sink)->finish();

    std::vector<std::string> info, warnings, notices;
    std::size_t bytes_before_the_last_notices = 0;
    const std::string text = read("kestrune.log.2024-03-01");
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("info")) info.push_back(line);
        else if (line.starts_with("warn")) warnings.push_back(line);
        else notices.push_back(nlohmann::json::parse(line)["fields"]["message"]);
        if (notices.size() < 2) bytes_before_the_last_notices = start;
    }
    EXPECT_EQ(info.size(), 700u);
    EXPECT_EQ(info.back(), "info 0699");
    ASSERT_GE(warnings.size(), 50u);
    EXPECT_EQ(warnings.front(), "warn 0000");
    EXPECT_LE(bytes_before_the_last_notices, kCap);
    EXPECT_GT(bytes_before_the_last_notices, kCap - 10);
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "log file nearly full; further info and debug lines for this day are dropped",
                           "log file size limit reached; further lines for this day are dropped",
                           fmt::format("{} lines were dropped after this file reached its size limit",
                                       300 + (100 - warnings.size()))}));
}

TEST(LogMaxBytesSettingTest, TakesAWholePositiveNumberElseTheDefault) {
    testing::IsolatedHome home;
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {std::nullopt, kDefaultLogMaxBytes}, {"", kDefaultLogMaxBytes},    {"0", kDefaultLogMaxBytes},
        {"-5", kDefaultLogMaxBytes},         {"12kb", kDefaultLogMaxBytes}, {"18446744073709551616", kDefaultLogMaxBytes},
        {" 4096 ", 4096},                    {"+10", 10},
    };
    for (const auto& [text, bytes] : cases) {
        home.env().set(std::string(kLogMaxBytesVariable), text);
        EXPECT_EQ(log_max_bytes_from_env(), bytes) << text.value_or("<unset>");
    }
}

// A sink that blocks every write until released, and records what it got.
class StalledSink : public LineSink {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool entered = false;
        std::vector<std::string> lines;
    };
    explicit StalledSink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void write_line(system_clock::time_point, std::string_view line, LineWeight) override {
        std::unique_lock lock(shared_->mutex);
        shared_->entered = true;
        shared_->changed.notify_all();
        shared_->changed.wait(lock, [&] { return shared_->released; });
        shared_->lines.emplace_back(line);
    }

private:
    std::shared_ptr<Shared> shared_;
};

void release(StalledSink::Shared& shared) {
    std::lock_guard lock(shared.mutex);
    shared.released = true;
    shared.changed.notify_all();
}

void wait_entered(StalledSink::Shared& shared) {
    std::unique_lock lock(shared.mutex);
    shared.changed.wait(lock, [&] { return shared.entered; });
}

TEST(NonBlockingWriterTest, DropsNewLinesWhenFullAndKeepsQueuedOnesInOrder) {
    auto shared = std::make_shared<StalledSink::Shared>();
    constexpr std::size_t kCapacity = 4;
    NonBlockingWriter writer(std::make_unique<StalledSink>(shared), kCapacity);

    ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "line 0", LineWeight::Warning));
    wait_entered(*shared);  // the writer thread now holds "line 0" and is stuck in the sink
    std::vector<bool> accepted;
    for (int i = 1; i <= 10; ++i) {
        accepted.push_back(writer.try_enqueue(system_clock::now(), "line " + std::to_string(i), LineWeight::Warning));
    }
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, false, false, false, false, false, false}));
    EXPECT_EQ(writer.dropped(), 6u);

    release(*shared);
    EXPECT_TRUE(writer.shutdown());
    EXPECT_EQ(shared->lines, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
    EXPECT_FALSE(writer.try_enqueue(system_clock::now(), "after shutdown", LineWeight::Warning));
    EXPECT_EQ(writer.dropped(), 6u);  // refused after shutdown, not counted as queue overflow
}

// The queue keeps the same reserve: when ordinary lines pile up behind a slow disk, a warning
// still gets a place.
TEST(NonBlockingWriterTest, AQueueFullOfInfoLinesStillTakesWarnings) {
    auto shared = std::make_shared<StalledSink::Shared>();
    constexpr std::size_t kCapacity = 16;  // 14 ordinary lines, then only warnings
    NonBlockingWriter writer(std::make_unique<StalledSink>(shared), kCapacity);

    ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "held", LineWeight::Ordinary));
    wait_entered(*shared);
    std::size_t info_taken = 0;
    for (int i = 0; i < 40; ++i) info_taken += writer.try_enqueue(system_clock::now(), "info", LineWeight::Ordinary);
    EXPECT_EQ(info_taken, 14u);
    EXPECT_TRUE(writer.try_enqueue(system_clock::now(), "warning", LineWeight::Warning));
    EXPECT_TRUE(writer.try_enqueue(system_clock::now(), "error", LineWeight::Warning));
    EXPECT_FALSE(writer.try_enqueue(system_clock::now(), "one too many", LineWeight::Warning));

    release(*shared);
    EXPECT_TRUE(writer.shutdown());
    ASSERT_EQ(shared->lines.size(), 17u);
    EXPECT_EQ(shared->lines[15], "warning");
    EXPECT_EQ(shared->lines[16], "error");
}

TEST(NonBlockingWriterTest, ShutdownGivesUpOnAStalledSinkAfterTheDrainWait) {
    auto shared = std::make_shared<StalledSink::Shared>();
    {
        NonBlockingWriter writer(std::make_unique<StalledSink>(shared), 8);
        ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "stuck", LineWeight::Warning));
        wait_entered(*shared);
        EXPECT_FALSE(writer.shutdown(milliseconds(100), milliseconds(50)));
    }
    // The abandoned thread still finishes its work once the sink comes back.
    release(*shared);
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->lines.empty()) break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->lines, std::vector<std::string>{"stuck"});
}

// Thread names are cut to 15 bytes by the kernel.
TEST(NonBlockingWriterTest, WriterThreadIsNamed) {
    auto shared = std::make_shared<StalledSink::Shared>();
    NonBlockingWriter writer(std::make_unique<StalledSink>(shared), 8);
    ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "x", LineWeight::Warning));
    wait_entered(*shared);
    bool found = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (platform::read_file(task.path() / "comm").value_or("") == "kestrune-log-wr\n") found = true;
    }
    release(*shared);
    EXPECT_TRUE(found);
}

// True once the sink holds `count` lines; gives up after a few seconds.
bool wait_for_lines(StalledSink::Shared& shared, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(shared.mutex);
            if (shared.lines.size() >= count) return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

// A line for an idle writer goes out at once; lines that follow a write gather for the window (an
// hour here) unless an urgent one arrives or the batch fills, either of which writes them at once.
TEST(NonBlockingWriterTest, LinesAfterAWriteGatherUntilAnUrgentLineOrAFullBatch) {
    auto shared = std::make_shared<StalledSink::Shared>();
    shared->released = true;
    NonBlockingWriter writer(std::make_unique<StalledSink>(shared), 100'000, std::chrono::hours(1));

    ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "first", LineWeight::Warning));
    ASSERT_TRUE(wait_for_lines(*shared, 1));
    ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "info", LineWeight::Warning));
    std::this_thread::sleep_for(milliseconds(50));  // time for a write that must not come yet
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->lines.size(), 1u) << "a line that follows a write waits for company";
    }
    ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "error", LineWeight::Warning, true));
    ASSERT_TRUE(wait_for_lines(*shared, 3));

    for (std::size_t i = 0; i < kLogBatchLines; ++i) {
        ASSERT_TRUE(writer.try_enqueue(system_clock::now(), "batch", LineWeight::Warning));
    }
    ASSERT_TRUE(wait_for_lines(*shared, 3 + kLogBatchLines));
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(std::vector<std::string>(shared->lines.begin(), shared->lines.begin() + 3),
              (std::vector<std::string>{"first", "info", "error"}));
}

TEST(NonBlockingWriterTest, ConcurrentProducersLoseNothingBelowCapacity) {
    auto shared = std::make_shared<StalledSink::Shared>();
    shared->released = true;
    NonBlockingWriter writer(std::make_unique<StalledSink>(shared), 100'000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                writer.try_enqueue(system_clock::now(), std::to_string(t) + ":" + std::to_string(i), LineWeight::Warning);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(writer.shutdown());
    EXPECT_EQ(writer.dropped(), 0u);
    ASSERT_EQ(shared->lines.size(), 8000u);
    // Each producer's lines keep their order.
    std::vector<int> next(8, 0);
    for (const auto& line : shared->lines) {
        int t = line[0] - '0';
        EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]++));
    }
}

}  // namespace
}  // namespace kestrune::logging
