// The file watcher under a rename storm: a second thread renames one file as fast as it can
// (KESTRUNE_BENCH_STORM_S seconds, default 3) in a watched tree of 2,000 files, through the real
// watcher (inotify, forwarding thread, event loop, bounded queues) into a consumer. The file goes
// back and forth between two names or round three (each batch folds that to almost nothing), or
// on through ever new names (every rename is a record of its own: the storm outruns any consumer,
// takes the rescan road, and leaves the most for the consumer when it ends).
//   BM_RenameStorm/<names>/fake           a draining consumer that counts records and starts
//                                         each rescan's walk at once (`on_walk_start`);
//   BM_RenameStorm/<names>/real_consumer  the program's change consumer storing every record in
//                                         a real main database (a rescan request it does not
//                                         run lets the watcher take events again when dropped).
// Counters: `renames` done by the storm; `records` stored or counted and `rescans` requested;
// `peak_rss_mb`, the process's resident peak during the storm and after it (`rss_before_mb` is
// where it started); `idle_after_storm_s`, from the storm's end to the start of the first quarter
// second in which the process used under 2 % of a core and the consumer took nothing;
// `cpu_ms_idle_second`, the process's CPU time in the second after that (nothing left to do: ~0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/monitor/file_watcher.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using Clock = std::chrono::steady_clock;
namespace monitor = services::monitor;

const int kTreeFiles = kestrune::bench::sized(2'000, 100);
// The process is idle in a window of this length in which it used under `kIdleCpuMs` of CPU and the
// consumer took nothing.
constexpr std::chrono::milliseconds kIdleWindow{250};
constexpr double kIdleCpuMs = 5.0;
const std::chrono::seconds kIdleGiveUp = kestrune::bench::sized<std::chrono::seconds>(std::chrono::seconds(120), std::chrono::seconds(2));
// How long the process's CPU time is measured once it is idle.
const std::chrono::milliseconds kIdleSecond = kestrune::bench::sized<std::chrono::milliseconds>(std::chrono::seconds(1), std::chrono::milliseconds(100));

std::chrono::milliseconds storm_length() {
    const char* text = std::getenv("KESTRUNE_BENCH_STORM_S");
    const int seconds = text ? std::atoi(text) : 0;
    if (seconds > 0) return std::chrono::seconds(seconds);
    // The smoke run's storm is its first 256 renames, which a consumer stores in moments.
    return kestrune::bench::sized<std::chrono::milliseconds>(std::chrono::seconds(3), std::chrono::milliseconds(1));
}

using kestrune::bench::reset_peak_rss;
using kestrune::bench::status_kib;

double process_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct StormTree {
    testing::TempFolder folder{"bench-storm"};
    fs::path root = folder / "project";

    StormTree() {
        for (int i = 0; i < kTreeFiles; ++i) {
            const fs::path file = root / ("src/d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".c");
            if (i % 100 == 0) fs::create_directories(file.parent_path());
            std::ofstream(file) << "int f" << i << ";\n";
        }
        std::ofstream(root / "spinning.txt") << "round and round\n";
    }
};

// What a consumer reports while it drains: how much it took and when it last took anything.
struct Progress {
    std::atomic<std::int64_t> records{0};
    std::atomic<std::int64_t> rescans{0};
    std::atomic<Clock::rep> last_taken{Clock::now().time_since_epoch().count()};

    void took() { last_taken.store(Clock::now().time_since_epoch().count()); }
    Clock::time_point last() const { return Clock::time_point(Clock::duration(last_taken.load())); }
};

// Renames the file from name to name, round `names` of them (0: every name a new one), until
// `length` has passed; the number of renames.
std::int64_t storm(const fs::path& root, int names, std::chrono::milliseconds length) {
    const auto name = [&](std::int64_t turn) {
        const std::int64_t n = names == 0 ? turn : turn % names;
        return (root / (n == 0 ? std::string("spinning.txt") : "spinning." + std::to_string(n))).native();
    };
    std::int64_t renames = 0;
    for (const auto end = Clock::now() + length; Clock::now() < end;) {
        for (int i = 0; i < 256; ++i, ++renames) {
            if (std::rename(name(renames).c_str(), name(renames + 1).c_str()) != 0) std::abort();
        }
    }
    // Back to its first name, so that every run starts alike.
    if (name(renames) != name(0) && std::rename(name(renames).c_str(), name(0).c_str()) != 0) std::abort();
    return renames;
}

// Waits for the first idle window (see `kIdleWindow`; `busy` says whether the consumer still
// holds work); when it began.
Clock::time_point wait_idle(const Progress& progress, const std::function<bool()>& busy) {
    for (const auto give_up = Clock::now() + kIdleGiveUp; Clock::now() < give_up;) {
        const auto window_start = Clock::now();
        const double cpu_start = process_cpu_ms();
        std::this_thread::sleep_for(kIdleWindow);
        const bool quiet = process_cpu_ms() - cpu_start < kIdleCpuMs && progress.last() < window_start;
        if (quiet && !(busy && busy())) return window_start;
    }
    return Clock::now();
}

// Takes records off `from` until `stop`: counts them and starts each rescan's walk at once.
void drain(monitor::ChangeReceiver& from, Progress& progress, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto got = from.receive_until(Clock::now() + std::chrono::milliseconds(100), stop);
        auto* change = std::get_if<monitor::WatchedChange>(&got);
        if (!change) continue;
        if (change->rescan) {
            ++progress.rescans;
            if (change->rescan->on_walk_start) change->rescan->on_walk_start();
        } else {
            ++progress.records;
        }
        progress.took();
    }
}

// Hands records from `from` to `to` as they come, counting them; rescan requests go on unrun.
void relay(monitor::ChangeReceiver& from, monitor::ChangeSender to, Progress& progress, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto got = from.receive_until(Clock::now() + std::chrono::milliseconds(100), stop);
        auto* change = std::get_if<monitor::WatchedChange>(&got);
        if (!change) continue;
        ++(change->rescan ? progress.rescans : progress.records);
        progress.took();
        if (!to.send(std::move(*change), stop)) return;
    }
}

std::shared_ptr<db::DbMutex> storm_db(const fs::path& folder, const fs::path& root) {
    auto conn = db::Connection::open(folder / "kestrune.db");
    if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
    const std::string seed = "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'Storm', '');"
                             "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + root.string() + "');";
    if (!conn->execute_batch(seed)) std::abort();
    return std::make_shared<db::DbMutex>(std::move(*conn));
}

void BM_RenameStorm(benchmark::State& state, int names, bool real_consumer) {
    const auto length = storm_length();
    for (auto _ : state) {
        StormTree tree;
        auto [tx, rx] = monitor::make_change_channel();
        Progress progress;
        std::stop_source stop;
        std::function<bool()> busy;
        std::optional<monitor::ChangeReceiver> stored_rx;  // outlives the threads that use it
        std::jthread consumer;
        std::jthread relay_thread;
        if (real_consumer) {
            auto [store_tx, store_rx] = monitor::make_change_channel();
            stored_rx.emplace(std::move(store_rx));
            const auto db = storm_db(tree.folder.path(), tree.root);
            relay_thread = std::jthread([&rx = rx, store_tx = std::move(store_tx), &progress, token = stop.get_token()] {
                relay(rx, store_tx, progress, token);
            });
            consumer = std::jthread([db, &stored_rx, token = stop.get_token()] {
                services::changes::run_change_consumer({db, nullptr, nullptr, {}}, *stored_rx, token);
            });
            busy = [&stored_rx] { return stored_rx->size() > 0; };
        } else {
            consumer = std::jthread([&rx = rx, &progress, token = stop.get_token()] { drain(rx, progress, token); });
        }
        auto watcher = monitor::start_file_watcher({tree.root, "p1", monitor::build_ignore_set(tree.root), {}}, tx);
        if (!watcher) {
            state.SkipWithError(watcher.error().to_string().c_str());
            stop.request_stop();
            return;
        }
        const double rss_before_mb = static_cast<double>(status_kib("VmRSS:")) / 1024.0;
        reset_peak_rss();

        const auto renames = storm(tree.root, names, length);
        const auto storm_end = Clock::now();
        const auto idle_at = wait_idle(progress, busy);
        const double cpu_before = process_cpu_ms();
        std::this_thread::sleep_for(kIdleSecond);
        const double cpu_idle = process_cpu_ms() - cpu_before;

        state.counters["renames"] = static_cast<double>(renames);
        state.counters["records"] = static_cast<double>(progress.records.load());
        state.counters["rescans"] = static_cast<double>(progress.rescans.load());
        state.counters["rss_before_mb"] = rss_before_mb;
        state.counters["peak_rss_mb"] = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
        state.counters["idle_after_storm_s"] =
            std::max(0.0, std::chrono::duration<double>(idle_at - storm_end).count());
        state.counters["cpu_ms_idle_second"] = cpu_idle;

        (*watcher)->stop();
        stop.request_stop();
    }
}

BENCHMARK_CAPTURE(BM_RenameStorm, two_names/fake, 2, false)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RenameStorm, two_names/real_consumer, 2, true)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RenameStorm, three_names/fake, 3, false)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RenameStorm, three_names/real_consumer, 3, true)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RenameStorm, new_names/fake, 0, false)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RenameStorm, new_names/real_consumer, 0, true)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
