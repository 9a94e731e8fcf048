/*
 * Tells whether a pid is in use and when its process started, by combining a signal-0 check with
 * two files under /proc. `process_start_time` takes the start in clock ticks from the process's
 * stat file and adds the boot time to get seconds since the epoch. The helpers return none for
 * text they cannot parse, which costs the start time but not the answer that the process runs.
 * Nothing is cached between calls.
 */
#include "manifest/process_probe.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/fs.hpp"

namespace kestrune::manifest {
namespace {

// Field 22 of /proc/<pid>/stat is the start time in clock ticks after boot. The command name
// (field 2) sits in parentheses and may itself hold blanks and parentheses, so fields are counted
// from the last ')'.
constexpr int kStartTimeField = 22;
// The counter starts one below this and is raised before each comparison, so field 22 is the 20th
// token after the parenthesis.
constexpr int kFirstFieldAfterName = 3;

// The whole text must be digits: "12a", " 12" and empty text give none, as does a value beyond 64
// bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> start_ticks_after_boot(std::string_view stat) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = kFirstFieldAfterName - 1;
    while (!rest.empty()) {
        auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        auto end = rest.find(' ');
        std::string_view token = rest.substr(0, end);
        if (++field == kStartTimeField) return parse_u64(token);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

// Seconds since the epoch at which the system booted ("btime" line of /proc/stat).
std::optional<std::uint64_t> boot_time() {
    auto text = platform::read_file("/proc/stat");
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    constexpr std::string_view kKey = "btime ";
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.starts_with(kKey)) return parse_u64(line.substr(kKey.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

ProcessStatus process_start_time(std::uint32_t pid) {
    // Above INT_MAX the cast to `pid_t` below would turn negative.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return {};
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return {};

    auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        const auto* io = stat.error().io();
        // Gone between the two looks.
        if (io && (io->errno_value == ENOENT || io->errno_value == ESRCH)) return {};
        // The signal check already found the process, so a stat file that cannot be read for
        // another reason leaves only the start unknown.
        return ProcessStatus{true, std::nullopt};
    }
    auto ticks = start_ticks_after_boot(*stat);
    auto booted = boot_time();
    long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !booted || ticks_per_second <= 0) return ProcessStatus{true, std::nullopt};
    // Integer division drops the fraction: 12345 ticks at 100 per second add 123 seconds to the
    // boot time.
    std::uint64_t seconds = *booted + *ticks / static_cast<std::uint64_t>(ticks_per_second);
    // Bounds the value so that the cast to a signed count below cannot come out negative.
    if (seconds > static_cast<std::uint64_t>(INT64_MAX / 2)) return ProcessStatus{true, std::nullopt};
    return ProcessStatus{true, std::chrono::sys_seconds{std::chrono::seconds{static_cast<std::int64_t>(seconds)}}};
}

}  // namespace kestrune::manifest
