// Downloading a large release the way `install_update` does, from an HTTPS feed on 127.0.0.1 that
// runs in a child process (so its copy of the archive is not counted): the download streamed into
// the private folder, the signature check and the unpacking, up to the moment the exit teardown
// would start.
//
// Counters: peak_over_start_MiB (the resident set's peak above its level at the start: the
// streamed download must not grow with the archive), progress_per_s (channel messages per second,
// one per piece the connection delivers, unthrottled), messages, and last_chunk_to_teardown_ms
// (from the last piece to the point where the teardown hook runs: flush, signature, unpacking).
#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "process_memory.hpp"
#include "smoke.hpp"
#include "../tests/support/release_feed_server.hpp"
#include "../tests/support/temp_folder.hpp"
#include "../tests/support/zip_archive.hpp"
#include "updater/release_install.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t kReleaseBytes = bench::sized<std::size_t>(256u << 20, 1u << 20);
constexpr const char* kArchivePath = "/v1.0.9/kestrune-linux-x86_64.zip";

// The feed in a child process; its port arrives through a pipe.
struct FeedProcess {
    pid_t pid = -1;
    std::uint16_t port = 0;
    FeedProcess() = default;
    FeedProcess(FeedProcess&& other) noexcept : pid(std::exchange(other.pid, -1)), port(other.port) {}
    FeedProcess& operator=(FeedProcess&&) = delete;
    ~FeedProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::optional<FeedProcess> start_feed(const fs::path& archive, const fs::path& ca_file) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    FeedProcess feed;
    feed.pid = ::fork();
    if (feed.pid == 0) {
        ::close(pipe_fds[0]);
        testing::ReleaseFeedServer server(ca_file);
        server.put(kArchivePath, testing::slurp(archive));
        const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server.host().substr(server.host().rfind(':') + 1)));
        (void)!::write(pipe_fds[1], &port, sizeof port);
        for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    const bool read_port = ::read(pipe_fds[0], &feed.port, sizeof feed.port) == sizeof feed.port;
    ::close(pipe_fds[0]);
    if (!read_port) return std::nullopt;
    return feed;
}

void BM_UpdateDownload(benchmark::State& state) {
    testing::TempFolder dir("update-bench");
    testing::MinisignKeys keys(dir.path() / "keys");
    std::string payload(kReleaseBytes, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
        const auto word = random();
        std::memcpy(payload.data() + i, &word, 8);
    }
    const fs::path archive = dir.path() / "release.zip";
    testing::write_zip(archive, {{"kestrune", payload, S_IFREG | 0755}});
    payload = std::string();
    const auto signature = keys.sign(testing::slurp(archive));
    const auto archive_bytes = fs::file_size(archive);
    auto feed = start_feed(archive, dir.path() / "ca.pem");
    if (!feed) {
        state.SkipWithError("the feed process did not start");
        return;
    }
    const updater::ReleaseFeed release_feed{"localhost", feed->port, dir.path() / "ca.pem"};
    updater::ReleaseUpdate update;
    update.info = {"1.0.9", "1.0.8", std::nullopt, std::nullopt};
    update.download_url = "https://localhost:" + std::to_string(feed->port) + kArchivePath;
    update.signature = signature;
    const updater::Installation installation{dir.path() / "opt" / "kestrune", "kestrune"};
    fs::create_directories(installation.folder);

    long peak_over_start = 0;
    std::uint64_t messages = 0;
    double seconds = 0, last_to_teardown_ms = 0;
    for (auto _ : state) {
        Clock::time_point first{}, last{};
        std::uint64_t run_messages = 0;
        updater::DownloadProgress progress;
        progress.started = [&](std::optional<std::uint64_t>) { first = Clock::now(); };
        progress.progress = [&](std::uint64_t, std::uint64_t) {
            ++run_messages;
            last = Clock::now();
        };
        const long start = bench::status_kib("VmRSS:");
        bench::reset_peak_rss();
        auto prepared = updater::prepare_release(update, release_feed, keys.pubkey_base64(), installation, progress);
        const auto teardown_would_start = Clock::now();
        peak_over_start = std::max(peak_over_start, bench::status_kib("VmHWM:") - start);
        if (!prepared) {
            state.SkipWithError(prepared.error().to_string().c_str());
            return;
        }
        messages += run_messages;
        seconds += std::chrono::duration<double>(last - first).count();
        last_to_teardown_ms += std::chrono::duration<double, std::milli>(teardown_would_start - last).count();
        updater::discard_prepared_release(*prepared);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["archive_MiB"] = static_cast<double>(archive_bytes) / (1 << 20);
    state.counters["peak_over_start_MiB"] = static_cast<double>(peak_over_start) / 1024;
    state.counters["messages"] = static_cast<double>(messages) / runs;
    state.counters["progress_per_s"] = seconds > 0 ? static_cast<double>(messages) / seconds : 0;
    state.counters["last_chunk_to_teardown_ms"] = last_to_teardown_ms / runs;
    state.SetBytesProcessed(static_cast<std::int64_t>(archive_bytes) * state.iterations());
}
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(3));

}  // namespace
