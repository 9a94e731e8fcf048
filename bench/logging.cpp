// Emit latency and drops with many threads logging while the file sink stalls.
//
// The pipeline writes to a sink that blocks until the run ends, so the queue fills and every
// later line is dropped; the emitters must stay fast all the same.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "logging/file_writer.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"

namespace {

using namespace kestrune::logging;

class StalledSink : public LineSink {
public:
    void write_line(std::chrono::system_clock::time_point, std::string_view) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

void BM_EmitWhileSinkStalls(benchmark::State& state) {
    constexpr int kThreads = 8;
    const int per_thread = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto sink = std::make_unique<StalledSink>();
        StalledSink* stalled = sink.get();
        auto writer = std::make_shared<NonBlockingWriter>(std::move(sink));
        auto pipeline = std::make_unique<detail::Pipeline>();
        pipeline->stderr_fd = -1;
        pipeline->file = writer;
        detail::install_pipeline(std::move(pipeline));

        std::vector<std::vector<std::int64_t>> latencies(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto& mine = latencies[t];
                mine.reserve(per_thread);
                for (int i = 0; i < per_thread; ++i) {
                    auto start = std::chrono::steady_clock::now();
                    info("kestrune_lib::bench", "request done", {{"thread", t}, {"i", i}, {"path", "/api/v1/projects"}});
                    mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
                }
            });
        }
        for (auto& thread : threads) thread.join();

        std::vector<std::int64_t> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        state.counters["p50_ns"] = static_cast<double>(all[all.size() / 2]);
        state.counters["p99_ns"] = static_cast<double>(all[all.size() * 99 / 100]);
        state.counters["max_ns"] = static_cast<double>(all.back());
        state.counters["dropped"] = static_cast<double>(writer->dropped());

        detail::install_pipeline(nullptr);
        stalled->open();
        writer->shutdown();
    }
}
BENCHMARK(BM_EmitWhileSinkStalls)->Arg(25'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
