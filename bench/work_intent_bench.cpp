// An agent's work-intent declaration while its session holds 100 open intents, each in a folder of
// its own (half of them inside git repositories): the declaration works out the repository work
// directory of every open intent's folder (canonicalisation and repository discovery) to find
// those it supersedes, then closes and inserts in one savepoint. Each declaration comes from one
// more folder, so it supersedes only the previous one and the 100 stay open. p50/p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/work_intents/work_intents.hpp"
#include "smoke.hpp"
#include "sync_bench_db.hpp"

namespace {

namespace fs = std::filesystem;
namespace intents = kestrune::services::work_intents;

const int kOpenIntents = 100;
const int kRepositories = kestrune::bench::sized(50, 5);
const int kRuns = kestrune::bench::sized(500, 5);
constexpr const char* kHolder = "bench::work_intent";

void BM_WorkIntentDeclareWith100Open(benchmark::State& state) {
    auto dbs = kestrune::bench::open_sync_bench_databases("FULL", 1, 1);
    const fs::path root = dbs.dir.path() / "folders";
    std::string seed = "BEGIN;";
    for (int i = 0; i < kOpenIntents; ++i) {
        const fs::path folder = root / ("f" + std::to_string(i)) / "src";
        fs::create_directories(folder);
        if (i < kRepositories) {
            const std::string init = "git init -q '" + (root / ("f" + std::to_string(i))).string() + "'";
            if (std::system(init.c_str()) != 0) return state.SkipWithError("git init failed");
        }
        seed += "INSERT INTO work_intent (id, project_id, session_id, intent_text, source, declared_at, cwd) VALUES ('w" +
                std::to_string(i) + "', 'P', 's', 'x', 'declare_intent', '2030-01-01T00:00:00.000Z', '" +
                folder.string() + "');";
    }
    seed += "COMMIT;";
    if (!dbs.main.execute_batch(seed)) return state.SkipWithError("seed failed");
    const fs::path own = root / "own" / "work";
    fs::create_directories(own);
    auto db = std::make_shared<kestrune::db::DbMutex>(std::move(dbs.main));
    intents::WorkIntentService service(db);

    std::vector<double> samples;
    samples.reserve(kRuns);
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            intents::Declaration declaration{std::nullopt, std::string("s"), "working on it", own.string()};
            const auto start = std::chrono::steady_clock::now();
            auto declared = service.declare(kHolder, "P", std::move(declaration));
            samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!declared) return state.SkipWithError(declared.error().to_string().c_str());
            if (i > 0 && declared->superseded != 1) return state.SkipWithError("superseded more than the previous one");
        }
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["max_us"] = samples.back();
}
BENCHMARK(BM_WorkIntentDeclareWith100Open)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
