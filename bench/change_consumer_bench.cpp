// The change consumer under a `git checkout` that touches 20k files, and the main-lock hold one
// change costs.
//   BM_CheckoutBurst20k        a producer sends 20k file-watch changes through the real change
//                              channel (512 places) while the consumer hashes, classifies, stores
//                              and stamps each one. Time = first send to the last row stored.
//                              Counters: `changes_per_s`; `producer_wait_ms`, how long the sending
//                              side (the watcher's event loop) spent blocked on the full channel;
//                              `peak_rss_mb`, the process's resident peak (fixture included), and
//                              `rss_growth_mb`, what the burst left resident.
//   BM_StoreOneChangeLockHold  a run of one change, as the consumer stores it: the one hold of the
//                              main lock that stores, stamps and moves the cursor for a change.
//   BM_ProvenanceRulesLockHold the hold enrichment takes for the ledger rules, against a ledger of
//                              5k file writes, 500 shell rows of the past hour and the checkout's
//                              own shell row, which is in every change's window.
// The ledger holds no row for the checkout's paths, so every change runs all ledger rules (the
// worst case for the ledger side); no git witness is given, so the repository rule is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/stored_values.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/changes/change_runs.hpp"
#include "services/changes/provenance_rules.hpp"
#include "smoke.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using Clock = std::chrono::steady_clock;
namespace monitor = services::monitor;

const int kBurstFiles = kestrune::bench::sized(20'000, 200);
constexpr int kFilesPerDir = 200;
const int kLedgerWrites = kestrune::bench::sized(5'000, 50);
const int kShellRows = kestrune::bench::sized(500, 10);

std::string rel_path(int i) { return fmt::format("src/d{}/f{}.c", i / kFilesPerDir, i % kFilesPerDir); }

struct ConsumerFixture {
    testing::TempFolder folder{"bench-consumer"};
    fs::path repo = folder / "repo";
    std::shared_ptr<db::DbMutex> db;

    ConsumerFixture() {
        for (int i = 0; i < kBurstFiles; ++i) {
            const fs::path file = repo / rel_path(i);
            if (i % kFilesPerDir == 0) fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << "int f" << i << "(void) { return " << i << "; }\n";
        }
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        const auto now = std::chrono::system_clock::now();
        std::string seed =
            "BEGIN; INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'Bench', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + repo.string() + "');";
        for (int i = 0; i < kLedgerWrites; ++i) {
            seed += fmt::format(
                "INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts) VALUES "
                "('w{}', 'p1', 's{}', 'Write', 'lib/g{}.c', '{:040x}', 'file', '{}');",
                i, i % 7, i, i, db::canonical_timestamp(now - std::chrono::seconds(i)));
        }
        // Shell commands of the past hour, and the checkout itself: recorded when it ended, a few
        // seconds after the files changed, having run for ten.
        for (int i = 0; i < kShellRows; ++i) {
            seed += fmt::format(
                "INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, duration_ms, ts) VALUES "
                "('sh{}', 'p1', 's{}', 'Bash', '.', 'shell', 1000, '{}');",
                i, i % 7, db::canonical_timestamp(now - std::chrono::milliseconds(i * 7200)));
        }
        seed += fmt::format(
            "INSERT INTO write_ledger (id, project_id, session_id, tool_use_id, tool, path, kind, duration_ms, ts) "
            "VALUES ('checkout', 'p1', 's1', 'call-checkout', 'Bash', '.', 'shell', 600000, '{}');",
            db::canonical_timestamp(now + std::chrono::seconds(2)));
        seed += "COMMIT;";
        if (!conn->execute_batch(seed)) std::abort();
        db = std::make_shared<db::DbMutex>(std::move(*conn));
    }

    monitor::WatchedChange change(int i) const {
        monitor::WatchedChange c;
        c.project_id = "p1";
        c.source = std::string(monitor::kSourceFileWatch);
        c.change_type = monitor::ChangeType::FileModify;
        c.file_path = rel_path(i);
        c.abs_path = repo / c.file_path;
        c.detected_at = std::to_string(util::time::unix_millis_now());
        return c;
    }

    void clear_changes() {
        auto held = db::db_lock_guard(*db, "bench::clear");
        if (!held.guard->execute_batch("DELETE FROM change_event;")) std::abort();
    }
};

ConsumerFixture& consumer_fixture() {
    static ConsumerFixture f;
    return f;
}

// Kilobytes from a "Name:   123 kB" line of /proc/self/status.
double status_kb(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return std::stod(line.substr(std::string(name).size()));
    }
    return 0;
}

void BM_CheckoutBurst20k(benchmark::State& state) {
    auto& f = consumer_fixture();
    double producer_wait_ms = 0, peak_rss_mb = 0, rss_growth_mb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.clear_changes();
        std::vector<monitor::WatchedChange> burst;
        burst.reserve(kBurstFiles);
        for (int i = 0; i < kBurstFiles; ++i) burst.push_back(f.change(i));
        const double rss_before = status_kb("VmRSS:");
        state.ResumeTiming();

        auto [tx, rx] = monitor::make_change_channel();
        std::thread producer([&, tx = std::move(tx)]() mutable {
            const auto start = Clock::now();
            for (auto& c : burst) tx.send(std::move(c));
            producer_wait_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
        services::changes::run_change_consumer({f.db, nullptr, nullptr, {}}, rx, std::stop_token{});
        producer.join();

        state.PauseTiming();
        peak_rss_mb = status_kb("VmHWM:") / 1024.0;
        rss_growth_mb = (status_kb("VmRSS:") - rss_before) / 1024.0;
        auto held = db::db_lock_guard(*f.db, "bench::count");
        auto rows = held.guard->query_value("SELECT COUNT(*) FROM change_event");
        if (!rows || !*rows || std::get<std::int64_t>(**rows) != kBurstFiles) state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.counters["changes_per_s"] = benchmark::Counter(static_cast<double>(kBurstFiles) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
    state.counters["producer_wait_ms"] = producer_wait_ms;
    state.counters["peak_rss_mb"] = peak_rss_mb;
    state.counters["rss_growth_mb"] = rss_growth_mb;
}
BENCHMARK(BM_CheckoutBurst20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(3));

void BM_StoreOneChangeLockHold(benchmark::State& state) {
    auto& f = consumer_fixture();
    f.clear_changes();
    services::changes::StampingCache cache;
    int i = 0;
    for (auto _ : state) {
        auto stored = services::changes::store_change_run(*f.db, {f.change(i++ % kBurstFiles)}, cache);
        if (!stored.front()) state.SkipWithError("store failed");
    }
}
BENCHMARK(BM_StoreOneChangeLockHold)->Unit(benchmark::kMicrosecond);

void BM_ProvenanceRulesLockHold(benchmark::State& state) {
    auto& f = consumer_fixture();
    int i = 0;
    for (auto _ : state) {
        auto c = f.change(i++ % kBurstFiles);
        c.blob_oid = fmt::format("{:040x}", 900'000 + i);  // content nobody wrote
        auto held = db::db_lock_guard(*f.db, "bench::rules");
        auto verdict = services::changes::apply_provenance_rules(*held.guard, c, nullptr, nullptr);
        if (!verdict) state.SkipWithError("rules failed");
    }
}
BENCHMARK(BM_ProvenanceRulesLockHold)->Unit(benchmark::kMicrosecond);

}  // namespace
