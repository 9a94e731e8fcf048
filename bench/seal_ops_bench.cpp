// Sealing and opening throughput on one core: 10,000 task updates of about 1 KiB of payload each,
// sealed by device A in the engine's batches of 50 (each batch one transaction, as a drain writes
// its seal columns), then verified and opened by device B, whose verified head advances after
// every operation as the engine advances it. Counters: seal_ops_s, unseal_ops_s and the combined
// seal_unseal_ops_s (operations sealed and opened per second of both) by the wall clock, which
// includes each batch's commit to disk, and the same three by this thread's CPU time (*_cpu_ops_s),
// what one core gives when the disk keeps up.
//
// Also sealing one snapshot of 50,000 task rows: the time and the resident memory peak above the
// state itself (peak_extra_mib), with the sealed envelope's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/local_op.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "sync_bench_db.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"

namespace {

namespace seal = kestrune::sync::seal;
namespace wire = kestrune::sync::wire;
using kestrune::db::Connection;

const int kSealOps = kestrune::bench::sized(10000, 100);
// At full size 10,000 operations make 200 transactions on each side; the smoke run's 100 make 2.
const int kSealBatch = 50;
const int kSnapshotRows = kestrune::bench::sized(50000, 200);

// Ends the whole program on a failed step, so no figure is ever reported from a run that went
// wrong. Unlike assert, it is a plain function, so its argument, often a database write, is
// evaluated in every build type.
void must(bool ok) {
    if (!ok) std::abort();
}

// Builds one device's keys from fixed bytes, so every run uses the same ones. The organisation key
// is the same for each caller, which lets B open what A sealed, while seed_fill gives each device
// its own signing key.
seal::CryptoContext bench_context(const std::string& device_id, char seed_fill) {
    seal::CryptoContext context;
    context.device_id = device_id;
    auto key = seal::SigningKey::from_seed(std::string(32, seed_fill));
    must(key.has_value());
    context.signing_key = *key;
    std::map<std::uint32_t, seal::SecretBytes> keys;
    keys.emplace(1, seal::SecretBytes(std::string(32, '\x5a')));
    context.key_ring = kestrune::sync::keyring::OrgKeyRing(std::move(keys), 1);
    return context;
}

// A task update whose payload is about 1 KiB: a description rewritten with its base row.
kestrune::sync::LocalOp task_update(int counter) {
    kestrune::sync::LocalOp op;
    op.op_id = "dev-a:" + std::to_string(counter);
    op.project_id = "P";
    op.device_id = "dev-a";
    op.counter = counter;
    op.kind = kestrune::sync::OpKind::Update;
    op.entity = "task";
    // Spreads the operations over 500 tasks: counters 1 and 501 both update t1, and 10,000
    // operations make 20 updates per task.
    op.entity_id = "t" + std::to_string(counter % 500);
    const std::string description(420, 'd');
    // The two descriptions give 820 characters of the payload, 420 in the patch and a
    // 400-character prefix in the base; keys and short fields add the rest.
    op.payload = {{"patch", {{"description", description}, {"status", "in_progress"}}},
                  {"base", {{"description", description.substr(0, 400)}, {"status", "pending"}, {"name", "task name"}}}};
    op.actor = "user";
    op.actor_detail = "ui";
    op.created_at = "2026-01-02T03:04:05.678Z";
    return op;
}

// CPU time of the calling thread only. Time spent blocked on the disk is not counted, and two
// readings can be subtracted only when the same thread took both.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_SealUnsealOps(benchmark::State& state) {
    kestrune::testing::TempFolder dir("bench-seal");
    Connection a_db = kestrune::bench::open_migrated(dir / "a.db", false);
    Connection b_db = kestrune::bench::open_migrated(dir / "b.db", false);
    std::vector<kestrune::sync::LocalOp> ops;
    // One transaction around all the inserts, so the setup pays for a single commit instead of one
    // per row.
    must(a_db.execute_batch("BEGIN").has_value());
    for (int i = 1; i <= kSealOps; ++i) {
        ops.push_back(task_update(i));
        const auto& op = ops.back();
        must(kestrune::db::queries::insert_sync_op(
                 a_db, {op.op_id, op.project_id, op.device_id, op.counter, std::nullopt, "update", op.entity, op.entity_id,
                        kestrune::util::json::write(op.payload), op.actor, op.actor_detail, op.created_at})
                 .has_value());
    }
    must(a_db.execute_batch("COMMIT").has_value());
    const seal::CryptoContext a = bench_context("dev-a", '\x01');
    seal::CryptoContext b = bench_context("dev-b", '\x02');
    // B gets only A's verifier, filed under the device id that each operation carries.
    b.roster.emplace("dev-a", a.signing_key.verifier());

    double seal_seconds = 0;
    double unseal_seconds = 0;
    double seal_cpu = 0;
    double unseal_cpu = 0;
    for (auto _ : state) {
        // Puts both databases back to the unsealed state, so that each iteration does the same
        // work. It runs before the clocks below are read: the library's own time includes it, the
        // counters do not.
        must(a_db.execute_batch("UPDATE sync_op SET dek_v = NULL, nonce = NULL, prev_hash = NULL, op_hash = NULL, sig = NULL")
                 .has_value());
        must(b_db.execute_batch("DELETE FROM sync_chain_head").has_value());
        std::vector<wire::WireOp> sealed;
        sealed.reserve(ops.size());
        // The chain starts afresh in each iteration, in step with the head table just emptied on
        // B.
        std::string head(32, '\0');
        const auto seal_start = std::chrono::steady_clock::now();
        const double seal_cpu_start = thread_cpu_seconds();
        for (std::size_t first = 0; first < ops.size(); first += kSealBatch) {
            // The min keeps the last batch inside the vector when the count is not a multiple of
            // 50: of 120 operations, the third batch would hold the last 20. This copy counts as
            // sealing time.
            const std::vector<kestrune::sync::LocalOp> batch(
                ops.begin() + static_cast<std::ptrdiff_t>(first),
                ops.begin() + static_cast<std::ptrdiff_t>(std::min(ops.size(), first + kSealBatch)));
            must(a_db.execute_batch("BEGIN").has_value());
            for (const auto& entry : batch) {
                auto done = seal::seal_op(a_db, a, entry, head);
                must(done.has_value());
                // Each operation is sealed onto the hash of the one before it, so the loop must
                // keep the order of ops and carry the head across batches.
                head = done->op_hash;
                sealed.push_back(std::move(done->op));
            }
            must(a_db.execute_batch("COMMIT").has_value());
        }
        // One reading both ends the sealing and starts the opening, so nothing falls between the
        // two phases.
        const auto unseal_start = std::chrono::steady_clock::now();
        const double unseal_cpu_start = thread_cpu_seconds();
        std::size_t opened = 0;
        for (std::size_t first = 0; first < sealed.size(); first += kSealBatch) {
            must(b_db.execute_batch("BEGIN").has_value());
            for (std::size_t i = first; i < std::min(sealed.size(), first + kSealBatch); ++i) {
                auto verified = seal::unseal_op(b_db, b, sealed[i]);
                must(verified.has_value());
                // unseal_op is handed no head, only the database, so the new head is written
                // before the next call. Both use one connection, which sees its own uncommitted
                // rows within the batch.
                must(b_db.execute("INSERT OR REPLACE INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) "
                                  "VALUES (?1, ?2, ?3, NULL, 'now')",
                                  verified->project_id, verified->device_id, kestrune::util::base64::encode(verified->op_hash))
                         .has_value());
                ++opened;
            }
            must(b_db.execute_batch("COMMIT").has_value());
        }
        const auto end = std::chrono::steady_clock::now();
        seal_cpu += unseal_cpu_start - seal_cpu_start;
        unseal_cpu += thread_cpu_seconds() - unseal_cpu_start;
        seal_seconds += std::chrono::duration<double>(unseal_start - seal_start).count();
        unseal_seconds += std::chrono::duration<double>(end - unseal_start).count();
        benchmark::DoNotOptimize(opened);
    }
    const double runs = static_cast<double>(state.iterations());
    const double per_run = static_cast<double>(ops.size());
    state.counters["seal_ops_s"] = per_run * runs / seal_seconds;
    state.counters["unseal_ops_s"] = per_run * runs / unseal_seconds;
    // The combined rate divides by the sum of both times, so it is lower than either: 10,000
    // operations sealed in 2 s and opened in 3 s give 5,000, about 3,333 and 2,000 per second.
    state.counters["seal_unseal_ops_s"] = per_run * runs / (seal_seconds + unseal_seconds);
    state.counters["seal_cpu_ops_s"] = per_run * runs / seal_cpu;
    state.counters["unseal_cpu_ops_s"] = per_run * runs / unseal_cpu;
    state.counters["seal_unseal_cpu_ops_s"] = per_run * runs / (seal_cpu + unseal_cpu);
}
BENCHMARK(BM_SealUnsealOps)->Iterations(kestrune::bench::iterations(3))->Unit(benchmark::kMillisecond);

void BM_SealSnapshot(benchmark::State& state) {
    const seal::CryptoContext a = bench_context("dev-a", '\x01');
    wire::SnapshotState snapshot;
    auto& rows = snapshot.tables["task"];
    rows.reserve(static_cast<std::size_t>(kSnapshotRows));
    for (int i = 0; i < kSnapshotRows; ++i) {
        rows.push_back({{"id", "t" + std::to_string(i)},
                        {"phase_id", "ph" + std::to_string(i / 40)},
                        {"name", "Task number " + std::to_string(i)},
                        {"description", std::string(120, 'x')},
                        {"status", "pending"},
                        {"task_order", i % 40},
                        {"created_at", "2026-01-02T03:04:05.678Z"}});
    }
    snapshot.chain_heads["dev-a"] = kestrune::util::base64::encode(std::string(32, '\x03'));
    std::size_t envelope_bytes = 0;
    long peak_extra_kib = 0;
    for (auto _ : state) {
        // The order matters: take the current resident size, reset the peak, then seal. Without
        // the reset, the peak could be one reached earlier in the process, such as while the rows
        // were built.
        const long before = kestrune::bench::status_kib("VmRSS");
        kestrune::bench::reset_peak_rss();
        auto envelope = seal::seal_snapshot(a, "cloud-P", 1000, snapshot);
        must(envelope.has_value());
        // Read while the envelope is still alive, so its memory is part of the figure. The largest
        // iteration is kept, since later ones may reuse memory the allocator already holds.
        peak_extra_kib = std::max(peak_extra_kib, kestrune::bench::status_kib("VmHWM") - before);
        envelope_bytes = envelope->ct.size();
        benchmark::DoNotOptimize(envelope);
    }
    state.counters["rows"] = kSnapshotRows;
    // The size comes from the last iteration, in bytes, while the peak below is in KiB: 51,200 KiB
    // is reported as 50 MiB.
    state.counters["ct_mib"] = static_cast<double>(envelope_bytes) / (1024.0 * 1024.0);
    state.counters["peak_extra_mib"] = static_cast<double>(peak_extra_kib) / 1024.0;
}
BENCHMARK(BM_SealSnapshot)->Iterations(kestrune::bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
