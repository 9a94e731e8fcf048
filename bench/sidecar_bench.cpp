// The MCP server's supervision with the stand-in server (tests/stubs), through the real launch,
// health loop and stop:
//
//   SidecarStartToRunning   from `start_sidecar` to the Running report, with a server whose health
//                           route opens 100 ms after its start: the first probe comes 250 ms after
//                           the launch, so ~250-350 ms is expected.
//   SidecarExitTeardown     what the exit spends on a running server: `stop_sidecar_and_wait` (kill,
//                           then the pid polled every 50 ms) and the supervision workers' end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/worker.hpp"
#include "manifest/mcp_port.hpp"
#include "sidecar/host.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/stop.hpp"
#include "sidecar/supervisor.hpp"
#include "build_paths.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr auto kRunningWait = std::chrono::seconds(10);
constexpr auto kStopBudget = std::chrono::milliseconds(5000);

// One supervisor with its own workers, told when the server runs.
class Supervised {
public:
    Supervised() {
        auto host = std::make_shared<sidecar::SidecarHost>();
        host->workers = workers_;
        host->emit = [signal = signal_](std::string_view, std::string payload) {
            if (payload.find(R"("status":"running")") == std::string::npos) return;
            std::lock_guard lock(signal->mutex);
            signal->running = true;
            signal->changed.notify_all();
        };
        sidecar::SidecarConfig config;
        config.binary_name = bench::sidecar_stub_binary();
        auto port = manifest::bind_loopback_once(0);
        config.health_port = port ? *port : 0;
        manager_ = std::make_unique<sidecar::SidecarManager>(std::move(config));
        manager_->host = std::move(host);
    }
    ~Supervised() {
        (void)sidecar::stop_sidecar_and_wait(*manager_, kStopBudget);
        workers_->stop_all(kStopBudget);
    }

    bool start_and_wait_running() {
        if (!sidecar::start_sidecar(*manager_, nullptr)) return false;
        std::unique_lock lock(signal_->mutex);
        return signal_->changed.wait_for(lock, kRunningWait, [&] { return signal_->running; });
    }
    void stop() {
        (void)sidecar::stop_sidecar_and_wait(*manager_, kStopBudget);
        workers_->stop_all(kStopBudget);
    }

private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
    };
    std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
    std::shared_ptr<core::WorkerSet> workers_ = std::make_shared<core::WorkerSet>();
    std::unique_ptr<sidecar::SidecarManager> manager_;
};

// The stand-in reads its behaviour from the environment it inherits.
class StubListensAfter {
public:
    explicit StubListensAfter(const char* ms) { ::setenv("KESTRUNE_STUB_LISTEN_AFTER_MS", ms, 1); }
    ~StubListensAfter() { ::unsetenv("KESTRUNE_STUB_LISTEN_AFTER_MS"); }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void SidecarStartToRunning(benchmark::State& state) {
    StubListensAfter listens("100");
    for (auto _ : state) {
        Supervised supervised;
        const auto started = Clock::now();
        if (!supervised.start_and_wait_running()) {
            state.SkipWithError("the server did not become healthy");
            break;
        }
        state.SetIterationTime(seconds_since(started));
    }
}
BENCHMARK(SidecarStartToRunning)->UseManualTime()->Iterations(kestrune::bench::iterations(20))->Unit(benchmark::kMillisecond);

void SidecarExitTeardown(benchmark::State& state) {
    StubListensAfter listens("0");
    for (auto _ : state) {
        Supervised supervised;
        if (!supervised.start_and_wait_running()) {
            state.SkipWithError("the server did not become healthy");
            break;
        }
        const auto stopping = Clock::now();
        supervised.stop();
        state.SetIterationTime(seconds_since(stopping));
    }
}
BENCHMARK(SidecarExitTeardown)->UseManualTime()->Iterations(kestrune::bench::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace
