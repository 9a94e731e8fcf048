// The topology sink under a burst of watched changes.
//   BM_TopologySinkCoalescing  1,000 watcher requests over 10 s (one every 10 ms), round-robin over
//                              3 projects, through the real request channel into the real sink loop
//                              with the program's batching (250 ms quiet, 5 s cap). The pass itself
//                              is a stand-in that only records when it ran, so the figures are the
//                              sink's own. Counters: `passes`; `max_passes_per_project_per_batch`
//                              (must be 1); `flush_after_last_ms`, from the last request to the
//                              last pass; `max_wait_ms`, the longest any request waited for a pass
//                              of its project that started after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/main_db.hpp"
#include "context_engine/topology/sink.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
namespace topo = context_engine::topology;
using Clock = std::chrono::steady_clock;

const int kRequests = bench::sized(1'000, 30);
const auto kSpacing = std::chrono::milliseconds(bench::sized(10, 1));
const topo::SinkTiming kTiming = bench::smoke_run() ? topo::SinkTiming{std::chrono::milliseconds(10), std::chrono::milliseconds(100)}
                                                    : topo::SinkTiming{};

struct Pass {
    std::string project;
    Clock::time_point at;
};

void BM_TopologySinkCoalescing(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<Pass> passes;
        topo::TopologySinkConfig config;
        config.db = testing::shared_migrated_main_db();
        config.timing = kTiming;
        config.registry = [] { return topo::ExtractorRegistry{}; };
        config.steps = {
            [](db::Connection&, const std::string&) -> Result<std::optional<std::string>> { return std::nullopt; },
            [](const topo::ExtractorRegistry&, const std::optional<std::string>&, const std::string&)
                -> Result<topo::WalkOutput> { return topo::WalkOutput{}; },
            [&](const topo::PassDatabase&, const topo::ExtractorRegistry&, const std::string& project, topo::TopologyTrigger,
                const topo::WalkOutput&) -> Result<topo::PersistOutcome> {
                std::lock_guard lock(mutex);
                passes.push_back({project, Clock::now()});
                return topo::PersistOutcome{};
            },
            nullptr,
        };
        auto ends = core::make_channel<topo::TopologyDeriveRequest>(services::changes::kTopologyChannelCapacity);
        auto sender = std::move(ends.first);
        std::thread sink([&, receiver = std::move(ends.second)]() mutable {
            topo::run_topology_sink(config, std::move(receiver), {});
        });

        const char* projects[] = {"p0", "p1", "p2"};
        std::vector<std::pair<std::string, Clock::time_point>> sent;
        for (int i = 0; i < kRequests; ++i) {
            const std::string project = projects[i % 3];
            sent.emplace_back(project, Clock::now());
            sender.try_send({project, {{"src/a.ts", 1}}, topo::TopologyTrigger::Watcher});
            std::this_thread::sleep_for(kSpacing);
        }
        const auto last_sent = Clock::now();
        {
            auto gone = std::move(sender);  // the channel closes; the sink flushes and ends
        }
        sink.join();

        // A batch is the passes between two gaps; count each project's passes in every batch.
        std::size_t max_per_batch = 0;
        std::map<std::string, std::size_t> in_batch;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (i > 0 && passes[i].at - passes[i - 1].at > std::chrono::milliseconds(50)) in_batch.clear();
            max_per_batch = std::max(max_per_batch, ++in_batch[passes[i].project]);
        }
        double max_wait_ms = 0;
        for (const auto& [project, at] : sent) {
            for (const auto& pass : passes) {
                if (pass.project == project && pass.at >= at) {
                    max_wait_ms = std::max(max_wait_ms, std::chrono::duration<double, std::milli>(pass.at - at).count());
                    break;
                }
            }
        }
        state.counters["passes"] = static_cast<double>(passes.size());
        state.counters["max_passes_per_project_per_batch"] = static_cast<double>(max_per_batch);
        state.counters["flush_after_last_ms"] =
            passes.empty() ? 0 : std::chrono::duration<double, std::milli>(passes.back().at - last_sent).count();
        state.counters["max_wait_ms"] = max_wait_ms;
    }
}
BENCHMARK(BM_TopologySinkCoalescing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
