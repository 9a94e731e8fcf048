// The console that nobody reads: records still leave the emitting thread at once, and what the
// console could not take is counted in the day log.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/console_writer.hpp"
#include "logging/file_writer.hpp"
#include "logging/pipeline.hpp"
#include "logging/setup.hpp"
#include "platform/fs.hpp"
#include "support/eventually.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::logging {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Far more than a pipe's or a terminal's buffer and the console queue together hold.
constexpr int kRecords = 3 * static_cast<int>(kConsoleQueueLines);
constexpr std::string_view kProbeTarget = "kestrune_lib::probe";

// A console the program writes to and the test reads from, stalled until `resume`.
struct Console {
    int program_end = -1;  // what the program writes
    int reader_end = -1;   // what the test reads
    std::function<void()> resume = [] {};
    ~Console() {
        if (program_end >= 0) ::close(program_end);
        if (reader_end >= 0) ::close(reader_end);
    }
};

// Stdout and stderr on a pipe that nobody reads until the test does.
void unread_pipe(Console& console) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    console.reader_end = ends[0];
    console.program_end = ends[1];
}

// A terminal whose output the developer paused with Ctrl-S (XOFF); Ctrl-Q resumes it.
void paused_terminal(Console& console) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    console.reader_end = master;
    console.program_end = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(console.program_end, 0);
    termios modes{};
    ASSERT_EQ(::tcgetattr(console.program_end, &modes), 0);
    modes.c_iflag |= IXON;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    ASSERT_EQ(::tcsetattr(console.program_end, TCSANOW, &modes), 0);
    const char xoff = '\x13';
    ASSERT_EQ(::write(master, &xoff, 1), 1);
    console.resume = [master] {
        const char xon = '\x11';
        (void)!::write(master, &xon, 1);
    };
}

struct ConsoleCase {
    const char* name;
    void (*open)(Console&);
};

class StalledConsoleTest : public ::testing::TestWithParam<ConsoleCase> {
protected:
    testing::IsolatedHome home;

    void TearDown() override { detail::install_pipeline(nullptr); }

    std::vector<nlohmann::json> day_log() const {
        std::vector<nlohmann::json> records;
        const fs::path file = home.home() / ".local" / "state" / "kestrune" / "logs" /
                              daily_file_name(kLogFilePrefix, std::chrono::system_clock::now());
        const std::string text = platform::read_file(file).value_or("");
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            auto parsed = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
            if (!parsed.is_discarded()) records.push_back(std::move(parsed));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return records;
    }
};

TEST_P(StalledConsoleTest, RecordsLeaveTheEmitterAndTheDroppedOnesAreCounted) {
    home.env().set("KESTRUNE_LOG", "info");
    Console console;
    GetParam().open(console);
    if (HasFatalFailure()) return;

    LoggingOptions options;
    options.stderr_fd = console.program_end;
    LoggingGuard guard = init_logging(options);

    std::atomic<bool> emitted{false};
    std::thread emitter([&] {
        for (int i = 0; i < kRecords; ++i) info(kProbeTarget, "probe line", {{"n", i}});
        emitted = true;
    });
    const bool emitter_never_waited = testing::eventually([&] { return emitted.load(); }, 20s);

    // Now the console is read again (which also frees an emitter that was held by it).
    console.resume();
    std::atomic<bool> reading{true};
    std::atomic<int> lines_read{0};
    std::thread reader([&] {
        std::string carry;
        char buffer[65536];
        while (reading) {
            pollfd ready{console.reader_end, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const ssize_t n = ::read(console.reader_end, buffer, sizeof buffer);
            if (n <= 0) continue;
            carry.append(buffer, static_cast<std::size_t>(n));
            constexpr std::string_view kProbe = "probe line";
            std::size_t at = 0;
            std::size_t counted_to = 0;
            while ((at = carry.find(kProbe, at)) != std::string::npos) {
                ++lines_read;
                at += kProbe.size();
                counted_to = at;
            }
            // Keep only what could still be the start of a probe cut by the read's end.
            carry.erase(0, std::max(counted_to, carry.size() > kProbe.size() ? carry.size() - kProbe.size() : 0));
        }
    });
    emitter.join();
    EXPECT_TRUE(emitter_never_waited) << "the emitting thread waited for a console nobody read";

    // The count arrives once the console takes lines again; every line was written or counted.
    std::uint64_t counted = 0;
    const bool accounted = testing::eventually([&] {
        counted = 0;
        for (const auto& record : day_log()) {
            if (record["fields"].value("message", "").ends_with(kConsoleDroppedText)) {
                counted += record["fields"].value("dropped_lines", std::uint64_t{0});
            }
        }
        return counted > 0 && counted + static_cast<std::uint64_t>(lines_read.load()) == kRecords;
    }, 20s);
    reading = false;
    reader.join();
    EXPECT_TRUE(accounted) << "counted " << counted << " dropped, read " << lines_read.load() << " of " << kRecords;

    int stalled_notices = 0;
    for (const auto& record : day_log()) {
        if (record["fields"].value("message", "") == kConsoleStalledText) {
            ++stalled_notices;
            EXPECT_EQ(record["level"], "WARN");
        }
    }
    EXPECT_EQ(stalled_notices, 1) << "one notice for the one stall";
}

INSTANTIATE_TEST_SUITE_P(Consoles, StalledConsoleTest,
                         ::testing::Values(ConsoleCase{"UnreadPipe", unread_pipe}, ConsoleCase{"PausedTerminal", paused_terminal}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stall that lasts until the program stops is still counted in the day log at its end.
TEST(ConsoleAtExitTest, DropsOfAConsoleThatNeverDrainsAreCountedWhenLoggingStops) {
    // As in the program: a console whose reader went away is an error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::IsolatedHome home;
    home.env().set("KESTRUNE_LOG", "info");
    Console console;
    unread_pipe(console);
    {
        LoggingOptions options;
        options.stderr_fd = console.program_end;
        LoggingGuard guard = init_logging(options);
        for (int i = 0; i < kRecords; ++i) info(kProbeTarget, "probe line", {{"n", i}});
    }
    detail::install_pipeline(nullptr);
    const std::string text = platform::read_file(home.home() / ".local" / "state" / "kestrune" / "logs" /
                                                 daily_file_name(kLogFilePrefix, std::chrono::system_clock::now()))
                                 .value_or("");
    EXPECT_NE(text.find(std::string(kConsoleDroppedText)), std::string::npos) << text.substr(0, 2000);
}

}  // namespace
}  // namespace kestrune::logging
