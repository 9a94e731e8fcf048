// Entities-changed notices from writers on 4 threads: the cost of queuing one notice (it runs
// on the request path, often under the database lock), and at 4 × 1,000 notices per second over
// 3 projects the events the page receives per project and second (the 30 ms window holds it near
// 33).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/worker.hpp"
#include "sync/entity_events.hpp"
#include "smoke.hpp"

namespace {

using namespace std::chrono_literals;
using kestrune::sync::EntityEvents;

const std::array<std::string, 3> kProjects = {"project-a", "project-b", "project-c"};
const std::vector<std::string> kNames = {"task"};

// The worker starts in the constructor body, when `events` and `emitted` already exist, and is
// stopped in the destructor body, before they are destroyed. Its callback holds `this`, so the
// object must stay where it was built.
struct Running {
    Running() {
        kestrune::sync::spawn_entities_changed_worker(workers, events, [this](std::string_view, std::string payload) {
            for (std::size_t p = 0; p < kProjects.size(); ++p) {
                // No project name is part of another, so a payload naming one project is counted
                // for that one alone. Relaxed order is enough for a bare count that publishes no
                // other data.
                if (payload.find(kProjects[p]) != std::string::npos) emitted[p].fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    ~Running() { workers.stop_all(2s); }
    kestrune::core::WorkerSet workers;
    EntityEvents events;
    std::array<std::atomic<std::uint64_t>, 3> emitted{};
};

// Initialisation of a local static is thread-safe, so the four benchmark threads may enter
// together and still share one instance.
Running& running() {
    static Running r;
    return r;
}

void BM_NotifyEnqueue(benchmark::State& state) {
    Running& r = running();
    // Four threads over three projects: threads 0 and 3 both write to project-a.
    const std::string& project = kProjects[static_cast<std::size_t>(state.thread_index()) % kProjects.size()];
    std::vector<double> nanos;
    nanos.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        r.events.notify(project, kNames);
        nanos.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(nanos.begin(), nanos.end());
    // kAvgThreads divides the sum over the threads by their number, so this is the mean of four
    // per-thread medians, not the median of the pooled samples.
    state.counters["p50_ns"] = benchmark::Counter(nanos[nanos.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(nanos[nanos.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_NotifyEnqueue)->Threads(4)->UseRealTime();

void BM_EventsPerProjectAtSteadyLoad(benchmark::State& state) {
    Running& r = running();
    const auto kDuration = kestrune::bench::sized<std::chrono::milliseconds>(2s, 50ms);
    for (auto _ : state) {
        for (auto& count : r.emitted) count.store(0);
        std::vector<std::thread> writers;
        // Each writer appends only to its own vector, so no lock is needed; they are read after
        // the join.
        std::array<std::vector<double>, 4> nanos;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&r, &nanos, t, kDuration] {
                auto next = std::chrono::steady_clock::now();
                const auto end = next + kDuration;
                for (int n = 0; next < end; ++n) {
                    const auto start = std::chrono::steady_clock::now();
                    r.events.notify(kProjects[static_cast<std::size_t>(t + n) % kProjects.size()], kNames);
                    nanos[static_cast<std::size_t>(t)].push_back(
                        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
                    // The schedule is absolute: a late wake-up shortens the next sleep, so each
                    // writer still sends 2,000 notices in a 2 s run.
                    next += 1ms;
                    std::this_thread::sleep_until(next);
                }
            });
        }
        for (auto& w : writers) w.join();
        // Longer than the 30 ms window, so that notices still waiting at the join can be sent and
        // counted.
        std::this_thread::sleep_for(100ms);
        std::vector<double> all;
        for (const auto& per_thread : nanos) all.insert(all.end(), per_thread.begin(), per_thread.end());
        std::sort(all.begin(), all.end());
        state.counters["notify_p50_ns"] = all[all.size() / 2];
        state.counters["notify_p99_ns"] = all[all.size() * 99 / 100];
        const double seconds = std::chrono::duration<double>(kDuration).count();
        for (std::size_t p = 0; p < kProjects.size(); ++p) {
            // Divided by the writing time alone, without the wait above: 66 events over 2 s give
            // 33. Index 0 is reported as `events_per_s_a`.
            state.counters["events_per_s_" + std::string(1, static_cast<char>('a' + p))] =
                static_cast<double>(r.emitted[p].load()) / seconds;
        }
    }
}
BENCHMARK(BM_EventsPerProjectAtSteadyLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
