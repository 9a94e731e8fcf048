// A local process with no token floods the real program, as fast as it can connect, with
// connections that never finish their request head. Health and hook calls go on answering at
// once, the program's descriptors stay under its connection cap, the head deadline ends the
// flood's connections by itself, and the program's resident memory comes back once they are gone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd_limit.hpp"
#include "support/half_open.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFlood = 22000;  // connections the flood opens, one after another without pause
// The flooding process has its own descriptor limit: it closes its oldest connection beyond this
// many, which the program, at its cap, has closed long before.
constexpr std::size_t kFloodHolds = 8000;
constexpr std::size_t kCap = 4000;   // the program's connection cap in this test
constexpr auto kHeadDeadline = 4s;   // the program's head deadline in this test
// The probes show that the program keeps answering through the flood: an answer slower than this
// is a stall behind it, not a busy machine (a latency figure is no test's business).
constexpr auto kProbeLimit = 1s;
constexpr std::int64_t kMemorySlackKb = 20 * 1024;
// Connections closed for newcomers close a moment after the newcomer is accepted.
constexpr std::size_t kClosingSlack = 100;

// The resident memory of `pid` in kB, 0 when it cannot be read.
std::int64_t resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
    }
    return 0;
}

std::size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

struct Probe {
    std::chrono::milliseconds slowest{0};
    int answered = 0;
    int failed = 0;
};

TEST(ConnectionFloodE2eTest, HealthAndHooksAnswerThroughAFloodOfUnfinishedHeadsAndMemoryComesBack) {
    // The flood's sockets are this process's descriptors too.
    (void)platform::raise_open_file_limit();
    if (platform::open_file_soft_limit() < kFloodHolds + 1024) {
        GTEST_SKIP() << "the open-file limit (" << platform::open_file_soft_limit() << ") is too low for the flood";
    }

    ProgramHome home;
    RunningProgram app(home, ProgramOptions::with_env({
                                 {"KESTRUNE_API_MAX_CONNECTIONS", std::to_string(kCap)},
                                 {"KESTRUNE_API_HEAD_TIMEOUT_MS", std::to_string(std::chrono::milliseconds(kHeadDeadline).count())},
                             }));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const std::string hook_body = R"({"project_id":"nope","agent":"claude","event":"PostToolUse","payload":{}})";
    const std::map<std::string, std::string> hook_headers{{"X-Kestrune-Local-Token", app.api_token()},
                                                          {"Content-Type", "application/json"}};
    auto health = [&] { return app.get("/api/v1/health"); };
    auto hook = [&] { return app.request("POST", "/api/v1/internal/hook/tool-use", hook_headers, hook_body); };
    for (int i = 0; i < 20; ++i) {  // warm: what a first request allocates is not the flood's
        ASSERT_TRUE(health());
        ASSERT_TRUE(hook());
    }
    std::this_thread::sleep_for(500ms);  // the program settles before its memory is read
    const std::int64_t rss_before = resident_kb(app.pid());
    const std::size_t fds_before = open_descriptors(app.pid());
    ASSERT_GT(rss_before, 0);

    // Health and a hook call, each on a fresh connection as agents make them, every 20 ms until
    // told to stop.
    std::atomic<bool> probing{true};
    Probe probe;
    std::jthread prober([&] {
        while (probing) {
            for (const bool is_hook : {false, true}) {
                const auto sent = Clock::now();
                auto answer = is_hook ? hook() : health();
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
                probe.slowest = std::max(probe.slowest, took);
                if (answer && answer->status == (is_hook ? 404 : 200)) ++probe.answered;
                else ++probe.failed;
            }
            std::this_thread::sleep_for(20ms);  // the probes' pace
        }
    });

    // The flood: half send a head that never ends, half send nothing.
    const auto flood_started = Clock::now();
    std::optional<HalfOpenFlood> flood(std::in_place, app.port(), kFloodHolds);
    std::size_t most_fds = 0;
    std::int64_t most_rss = 0;
    const std::size_t opened = flood->open(kFlood, [&](std::size_t i) {
        if (i % 500 == 0) {
            most_fds = std::max(most_fds, open_descriptors(app.pid()));
            most_rss = std::max(most_rss, resident_kb(app.pid()));
        }
    });
    const auto flood_took = Clock::now() - flood_started;
    most_fds = std::max(most_fds, open_descriptors(app.pid()));
    most_rss = std::max(most_rss, resident_kb(app.pid()));

    // The head deadline ends the flood's connections without the flood's help.
    const bool drained = poll_until([&] { return open_descriptors(app.pid()) <= fds_before + 10; }, kHeadDeadline + 10s);
    const auto drained_after = Clock::now() - flood_started;
    probing = false;
    prober.join();
    flood.reset();

    std::int64_t rss_after = 0;
    poll_until([&] {
        rss_after = resident_kb(app.pid());
        return rss_after <= rss_before + kMemorySlackKb;
    }, 10s);

    std::cout << "flood: " << opened << " connections in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(flood_took).count() << " ms; program descriptors "
              << fds_before << " before, at most " << most_fds << " during; drained after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(drained_after).count() << " ms; resident "
              << rss_before / 1024 << " MB before, " << most_rss / 1024 << " MB at most during, " << rss_after / 1024
              << " MB after; " << probe.answered << " probes answered, slowest " << probe.slowest.count() << " ms\n";

    EXPECT_EQ(opened, kFlood) << "the program kept accepting";
    EXPECT_LE(most_fds, fds_before + kCap + kClosingSlack);
    EXPECT_TRUE(drained);
    EXPECT_GT(probe.answered, 20);
    EXPECT_EQ(probe.failed, 0);
    EXPECT_LT(probe.slowest, kProbeLimit);
    EXPECT_LE(rss_after, rss_before + kMemorySlackKb);

    auto after = health();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

}  // namespace
}  // namespace kestrune::e2e
