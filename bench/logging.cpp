// Logging costs: emit latency and drops with many threads logging while the file sink stalls;
// the terminal line form of long request-derived text; a capped daily file that is already full.
//
// The pipeline writes to a sink that blocks until the run ends, so the queue fills and every
// later line is dropped; the emitters must stay fast all the same. A full file must drop a line
// for about the cost of a comparison, so a flood past the cap costs no disk and little time.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "logging/file_writer.hpp"
#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "logging/text_format.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

class StalledSink : public logging::LineSink {
public:
    void write_line(std::chrono::system_clock::time_point, std::string_view, logging::LineWeight) override {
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
        auto writer = std::make_shared<logging::NonBlockingWriter>(std::move(sink));
        auto pipeline = std::make_unique<logging::detail::Pipeline>();
        pipeline->file = writer;
        logging::detail::install_pipeline(std::move(pipeline));

        std::vector<std::vector<std::int64_t>> latencies(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto& mine = latencies[t];
                mine.reserve(per_thread);
                for (int i = 0; i < per_thread; ++i) {
                    auto start = std::chrono::steady_clock::now();
                    logging::info("kestrune_lib::bench", "request done", {{"thread", t}, {"i", i}, {"path", "/api/v1/projects"}});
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

        logging::detail::install_pipeline(nullptr);
        stalled->open();
        writer->shutdown();
    }
}
BENCHMARK(BM_EmitWhileSinkStalls)->Arg(kestrune::bench::sized(25'000, 100))->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(3));

// A record as the request log writes it for a long request: values cut to 300 characters,
// mixed ASCII and two-byte characters, as the terminal form must scan every one of them.
void BM_TextLineOfCutRequestValues(benchmark::State& state) {
    std::string value;
    for (int i = 0; i < 150; ++i) value += i % 2 == 0 ? "a" : "\xC3\xA9";
    logging::Record record{logging::Level::Warn, "kestrune_lib::api::request_log", "request rejected GET " + value + " 404 UNCLASSIFIED",
                  {{"method", std::string("GET")}, {"path", value}, {"route", value}, {"status", std::int64_t{404}}},
                  {{"request", {{"uri", value}}}}, std::chrono::system_clock::now()};
    for (auto _ : state) benchmark::DoNotOptimize(logging::format_text_line(record, false));
}
BENCHMARK(BM_TextLineOfCutRequestValues);

void BM_LineIntoAFullDailyFile(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("kestrune-bench-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto now = std::chrono::system_clock::now();
    auto sink = logging::DailyFileSink::open(folder, logging::kLogFilePrefix, now, 1);
    if (!sink) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    const std::string line(200, 'x');
    for (auto _ : state) (*sink)->write_line(now, line, logging::LineWeight::Ordinary);
    sink->reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LineIntoAFullDailyFile);

}  // namespace
