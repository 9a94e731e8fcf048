// What a room snapshot of a large project costs.
//
//   SnapshotAnswer      reading and sealing a project of ~50k synced rows (100 phases of 500
//                       tasks) as the answer to a room's request: `frame_bytes` is the size of
//                       the one websocket message, `read_ms` the read transaction, `seal_ms` the
//                       sealing (encryption and signature).
//   SnapshotBootstrap   rebuilding that project from such a snapshot (every task renamed, so each
//                       row is written) in one transaction on its own connection, while another
//                       connection writes a task every 20 ms as the page does: `bootstrap_ms` is the
//                       whole rebuild, `page_write_p50_ms` / `page_write_max_ms` the page's write
//                       latencies meanwhile and `page_write_failures` the writes that gave up
//                       (busy past the 5 s timeout).
//   SignOutDuringBootstrap  a real engine against the fake room rebuilding that project from the
//                       room's snapshot; `signout_ms` is how long stopping and joining every engine
//                       takes when asked as soon as the rebuild's transaction has begun (it runs to
//                       its end first: it does not look at the stop signal).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <variant>
#include <vector>

#include "../tests/support/fake_room_server.hpp"
#include "percentile.hpp"
#include "smoke.hpp"
#include "sync_bench_engine.hpp"
#include "sync_bench_db.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/engine/client_frames.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/engine/snapshot_bootstrap.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine_registry.hpp"
#include "sync/seal/device_keys.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "util/base64.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

const int kPhases = bench::sized(100, 2);
const int kTasksPerPhase = bench::sized(500, 5);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

sync::seal::CryptoContext bench_context(std::string org_key = std::string(32, '\x01')) {
    sync::seal::CryptoContext context;
    context.device_id = "bench-device";
    context.signing_key = sync::seal::SigningKey::from_seed(std::string(32, '\x05')).value();
    std::map<std::uint32_t, sync::seal::SecretBytes> keys;
    keys.emplace(1, sync::seal::SecretBytes(std::move(org_key)));
    context.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 1);
    return context;
}

bench::SyncBenchDatabases shared_project() {
    auto dbs = bench::open_sync_bench_databases("FULL", kPhases, kTasksPerPhase);
    if (!dbs.main.execute_batch("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')")) {
        std::abort();
    }
    return dbs;
}

void SnapshotAnswer(benchmark::State& state) {
    auto dbs = shared_project();
    const auto context = bench_context();
    double read_ms = 0, seal_ms = 0, frame_bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto snapshot = sync::engine::read_project_snapshot(dbs.main, "P", context.device_id);
        if (!snapshot) {
            state.SkipWithError("read failed");
            break;
        }
        read_ms = ms_since(start);
        start = Clock::now();
        auto envelope = sync::seal::seal_snapshot(context, "C", 1, *snapshot);
        if (!envelope) {
            state.SkipWithError("seal failed");
            break;
        }
        seal_ms = ms_since(start);
        frame_bytes = static_cast<double>(
            sync::engine::client_frame_to_json(sync::engine::SnapshotAnswer{1, std::move(*envelope)}).size());
    }
    state.counters["read_ms"] = read_ms;
    state.counters["seal_ms"] = seal_ms;
    state.counters["frame_bytes"] = frame_bytes;
}
BENCHMARK(SnapshotAnswer)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

void SnapshotBootstrap(benchmark::State& state) {
    double bootstrap_ms = 0;
    std::vector<double> writes;
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dbs = shared_project();
        auto snapshot = sync::engine::read_project_snapshot(dbs.main, "P", "bench-device").value();
        for (auto& row : snapshot.tables["task"]) row["name"] = "renamed by the room";
        auto page = db::Connection::open(dbs.dir / "kestrune.db").value();
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; !done; ++i) {
                const auto start = Clock::now();
                auto wrote = page.execute(
                    "INSERT INTO task (id, phase_id, name, status, task_order) VALUES (?1, 'ph0', 'page', 'pending', 0)",
                    "page-" + std::to_string(i));
                if (wrote) writes.push_back(ms_since(start));
                else ++failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        state.ResumeTiming();
        const auto start = Clock::now();
        auto rebuilt = sync::engine::bootstrap_from_snapshot({dbs.main, &dbs.version, dbs.dir.path(), "P", nullptr},
                                                             snapshot, 1);
        bootstrap_ms = ms_since(start);
        state.PauseTiming();
        done = true;
        writer.join();
        state.ResumeTiming();
        if (!rebuilt) {
            state.SkipWithError(rebuilt.error().to_string().c_str());
            break;
        }
    }
    state.counters["bootstrap_ms"] = bootstrap_ms;
    state.counters["page_write_p50_ms"] = bench::percentile(writes, 0.5);
    state.counters["page_write_max_ms"] = bench::percentile(writes, 1.0);
    state.counters["page_write_failures"] = failures;
}
BENCHMARK(SnapshotBootstrap)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(1));

void SignOutDuringBootstrap(benchmark::State& state) {
    double signout_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dbs = shared_project();
        std::string device_id = db::queries::ensure_device_id(dbs.main).value();
        testing::FakeRoomServer room;
        const auto member = bench_context(room.org_key());
        room.set_roster({{member.device_id, util::base64::encode(member.signing_key.public_key())}});
        auto snapshot = sync::engine::read_project_snapshot(dbs.main, "P", member.device_id).value();
        for (auto& row : snapshot.tables["task"]) row["name"] = "renamed by the room";
        // Whoever sealed it, as the room's gateway names no sealer: the member rebuilds from it.
        room.queue_snapshot_answer(
            {"10", sync::wire::snapshot_envelope_json(sync::seal::seal_snapshot(member, "C", 10, snapshot).value())});
        room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
        auto registry = std::make_shared<sync::EngineRegistry>();
        const auto environment = bench::bench_engine_environment(dbs.dir.path(), registry, '\x07');
        sync::engine::EngineConfig config{"P", "C", room.url(), device_id, std::nullopt};
        (void)registry->start_engine("P", [&] { return sync::engine::launch_engine(config, environment); });
        // The rebuild holds the write lock from its first statement: a probe that cannot take it
        // at once shows the rebuild under way.
        db::OpenOptions probe_options;
        probe_options.busy_timeout_ms = 0;
        auto probe = db::Connection::open(dbs.dir / "kestrune.db", probe_options).value();
        // Other writes of the engine hold it briefly too: only a lock held across three probes
        // after the snapshot was fetched counts. A rebuild already committed (the smoke run's tiny
        // project can be rebuilt between two probes) ends the wait as well: there is nothing left
        // to catch under way.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        auto fetched = [&] {
            for (const auto& request : room.rest_requests()) {
                if (request.target.ends_with("/snapshot")) return true;
            }
            return false;
        };
        auto rebuilt = [&] {
            auto renamed = probe.query_value("SELECT EXISTS (SELECT 1 FROM task WHERE name = 'renamed by the room')");
            return renamed && *renamed && std::get_if<std::int64_t>(&**renamed) && std::get<std::int64_t>(**renamed) == 1;
        };
        while (!fetched() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int held = 0; held < 3 && Clock::now() < deadline;) {
            held = probe.execute_batch("BEGIN IMMEDIATE; ROLLBACK;") ? 0 : held + 1;
            if (held == 0 && rebuilt()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (Clock::now() >= deadline) {
            sync::stop_all_engines(*registry);
            state.SkipWithError("the rebuild from the room's snapshot never began");
            break;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        sync::stop_all_engines(*registry);
        signout_ms = ms_since(start);
    }
    state.counters["signout_ms"] = signout_ms;
}
BENCHMARK(SignOutDuringBootstrap)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(1))->UseRealTime();

}  // namespace
