// The outbox under slow acknowledgements: a project of about 20,000 synced rows is shared (its
// baseline stored as pending operations, as sharing stores it), then 100 quick local task edits
// follow, each waking the engine for a drain, while the room acknowledges nothing. A drain walks
// the whole outbox but pushes only what the session has not pushed yet (within the wait for an
// answer), so the baseline is pushed once and each edit once: bytes pushed (pushed_mib),
// operations sealed and written back (seal_updates, one UPDATE of the seal columns each), push
// frames (frames), and the wall time of the drains (drain_s). The first drain, which pushes the
// baseline alone, is counted too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "smoke.hpp"
#include "sync/apply.hpp"
#include "sync/engine/baseline.hpp"
#include "sync/engine/push.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/op_builders.hpp"
#include "sync_bench_db.hpp"

namespace {

namespace engine = kestrune::sync::engine;
namespace seal = kestrune::sync::seal;

// 200 phases of 99 tasks, with the project row: 20,001 synced rows.
const int kOutboxPhases = kestrune::bench::sized(200, 4);
const int kOutboxTasksPerPhase = kestrune::bench::sized(99, 9);
const int kOutboxEdits = kestrune::bench::sized(100, 5);

void outbox_must(bool ok) {
    if (!ok) std::abort();
}

seal::CryptoContext outbox_context(const std::string& device_id) {
    seal::CryptoContext context;
    context.device_id = device_id;
    auto key = seal::SigningKey::from_seed(std::string(32, '\x3c'));
    outbox_must(key.has_value());
    context.signing_key = *key;
    std::map<std::uint32_t, seal::SecretBytes> keys;
    keys.emplace(1, seal::SecretBytes(std::string(32, '\x5a')));
    context.key_ring = kestrune::sync::keyring::OrgKeyRing(std::move(keys), 1);
    return context;
}

void BM_OutboxSlowAcks(benchmark::State& state) {
    double pushed_bytes = 0, seal_updates = 0, frames = 0, drain_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dbs = kestrune::bench::open_sync_bench_databases("NORMAL", kOutboxPhases, kOutboxTasksPerPhase);
        auto& db = dbs.main;
        auto device = kestrune::db::queries::ensure_device_id(db);
        outbox_must(device.has_value());
        auto baseline = engine::build_baseline_ops(db, "P", "system", "share-baseline");
        outbox_must(baseline.has_value());
        outbox_must(db.execute_batch("BEGIN").has_value());
        for (const auto& op : *baseline) {
            outbox_must(kestrune::db::queries::insert_sync_op(db, kestrune::sync::sync_op_row(op, false)).has_value());
        }
        outbox_must(db.execute_batch("COMMIT").has_value());
        outbox_must(db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache) "
                               "VALUES ('P', 'C', 'O', 'maintainer')")
                        .has_value());
        const auto context = outbox_context(*device);
        const engine::FrameSink sink = [&](const engine::ClientMsg& message) -> kestrune::Result<void> {
            const auto& push = std::get<engine::Push>(message);
            pushed_bytes += static_cast<double>(engine::client_frame_to_json(message).size());
            seal_updates += static_cast<double>(push.ops.size());
            frames += 1;
            return {};
        };
        engine::PushedOps pushed;
        const engine::DrainContext drain{db, "P", context, pushed, nullptr};
        auto timed_drain = [&] {
            const auto start = std::chrono::steady_clock::now();
            outbox_must(engine::drain_outbox(sink, drain).has_value());
            drain_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        state.ResumeTiming();

        timed_drain();
        for (int edit = 0; edit < kOutboxEdits; ++edit) {
            const std::string id = kestrune::bench::task_id(edit % kOutboxPhases, edit % kOutboxTasksPerPhase);
            auto op = kestrune::sync::build_update_op(db, "P", "task", id, {{"name", "edit " + std::to_string(edit)}},
                                                      {{"name", "task"}}, "user", "");
            outbox_must(op.has_value() && op->has_value());
            outbox_must(kestrune::sync::apply_local_op({dbs.dir.path(), db}, **op, false).has_value());
            timed_drain();
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["synced_rows"] = 1 + kOutboxPhases * (1 + kOutboxTasksPerPhase);
    state.counters["edits"] = kOutboxEdits;
    state.counters["pushed_mib"] = pushed_bytes / runs / (1024.0 * 1024.0);
    state.counters["seal_updates"] = seal_updates / runs;
    state.counters["frames"] = frames / runs;
    state.counters["drain_s"] = drain_seconds / runs;
}
BENCHMARK(BM_OutboxSlowAcks)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
