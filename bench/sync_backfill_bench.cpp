// A sync engine's backfill of 10,000 operations sealed by another member's device (creates of
// tasks, then updates of them): each is verified and opened, applied with its post-commit effects,
// its chain head advanced and its verified seal stored, `last_seq` once per 100, exactly as the
// CONNECT phase does. Meanwhile a page writer on its own connection (the program's 5 s busy
// timeout) renames a task every 5 ms: its p50/p99/max latency and how many of its writes failed
// show whether the engine's transactions starve the page.
//
// Counters: ops_per_s; page_p50_ms, page_p99_ms, page_max_ms, page_failures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_ops.hpp"
#include "percentile.hpp"
#include "smoke.hpp"
#include "sync/engine/bootstrap.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/signals.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/server_msg.hpp"
#include "sync_bench_db.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace kestrune;
using nlohmann::json;
namespace seal = kestrune::sync::seal;

// Measures two things at once: how fast sealed operations are taken in, and how long a second
// connection's writes take meanwhile. `sealed_backfill` seals the operations once with the peer's
// keys; each iteration then opens fresh databases, starts the page thread and feeds the operations
// frame by frame to `take_in_backfill`. The page thread's samples are plain variables shared with
// the benchmark, which reads them only after setting `done` and joining.
const int kBackfillOps = bench::sized(10'000, 40);
constexpr int kFrameOps = 500;

// Both devices get the same key under number 1, so `me` can open what `peer` sealed; device id and
// signing seed differ. The seed passed for `peer` must be the same in the sealer and in the
// benchmark's roster, or its signatures do not verify.
seal::CryptoContext org_context(std::string device_id, char seed) {
    seal::CryptoContext context;
    context.device_id = std::move(device_id);
    context.signing_key = seal::SigningKey::from_seed(std::string(32, seed)).value();
    std::map<std::uint32_t, seal::SecretBytes> keys;
    keys.emplace(1, seal::SecretBytes(std::string(32, '\x01')));
    context.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 1);
    return context;
}

// The other device's operations, sealed once: a task per fifth operation, the rest renames.
const std::vector<sync::wire::WireOp>& sealed_backfill() {
    static const std::vector<sync::wire::WireOp> ops = [] {
        testing::TempFolder dir("bench-backfill-sealer");
        auto db = bench::open_migrated(dir / "kestrune.db", false);
        // This database is needed only while sealing and its folder is temporary, so its commits
        // need not wait for the disk.
        if (!db.execute_batch("PRAGMA synchronous = OFF")) std::abort();
        auto context = org_context("peer", '\x09');
        std::string head = db::queries::zero_head();
        std::vector<sync::wire::WireOp> out;
        int tasks = 0;
        for (int i = 1; i <= kBackfillOps; ++i) {
            sync::LocalOp op;
            op.counter = i;
            op.op_id = "peer:" + std::to_string(i);
            op.project_id = "P";
            op.device_id = "peer";
            op.entity = "task";
            // Operation 1 creates `bt1`, 2 to 5 rename it, 6 creates `bt2`, and so on: 10,000
            // operations make 2,000 tasks. A rename names the latest created task, so applied in
            // order it finds its row.
            if (i % 5 == 1) {
                op.kind = sync::OpKind::Create;
                op.entity_id = "bt" + std::to_string(++tasks);
                op.payload = json{{"row", {{"id", op.entity_id}, {"phase_id", bench::phase_id(0)}, {"name", "t"}, {"status", "pending"},
                                           {"task_order", tasks}}}};
            } else {
                op.kind = sync::OpKind::Update;
                op.entity_id = "bt" + std::to_string(tasks);
                op.payload = json{{"base", json::object()}, {"patch", {{"name", "renamed " + std::to_string(i)}}}};
            }
            op.actor = "agent";
            op.actor_detail = "peer";
            op.created_at = "2030-01-01T00:00:00.000Z";
            db::queries::SyncOpRow row{op.op_id, op.project_id, op.device_id, op.counter, std::nullopt,
                                       sync::op_kind_word(op.kind), op.entity, op.entity_id, util::json::write(op.payload),
                                       op.actor, op.actor_detail, op.created_at};
            if (!db::queries::insert_sync_op(db, row)) std::abort();
            // Each seal takes the hash of the one before, starting from the zero head, so the
            // operations form one chain and their order in `out` must be kept.
            auto sealed = seal::seal_op(db, context, op, head);
            if (!sealed) std::abort();
            head = sealed->op_hash;
            sealed->op.seq = i;
            out.push_back(std::move(sealed->op));
        }
        return out;
    }();
    return ops;
}

void BM_SyncBackfillTenThousand(benchmark::State& state) {
    const auto& ops = sealed_backfill();
    std::vector<double> page_ms;
    std::int64_t page_failures = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // One phase and one task: `ph0` is the parent the backfilled tasks name, `t0_0` the row
        // the page writer renames. The two sides write different tasks, so they contend for the
        // database's write lock and not over a row's content.
        auto dbs = bench::open_sync_bench_databases("FULL", 1, 1);
        if (!dbs.main.execute_batch("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')")) std::abort();
        auto keys = org_context("me", '\x07');
        keys.roster.emplace("peer", seal::PublicKey::from_bytes(org_context("peer", '\x09').signing_key.public_key()).value());
        sync::engine::EngineConfig config{"P", "C", "http://127.0.0.1:9", "me", std::nullopt};
        sync::engine::EngineEnvironment environment;
        environment.data_dir = dbs.dir.path();
        sync::engine::EngineSignals signals;
        sync::engine::ReconnectState reconnect;
        std::string project_id = "P";
        sync::engine::SessionContext session{config, environment, project_id, dbs.main, &dbs.version, signals, reconnect};
        // As a session's connect phase holds it: `last_seq` stored every hundredth number.
        sync::engine::Watermark position;
        position.batch_stores = true;
        const sync::keyring::GatewayCall call{config.gateway_url, "tok", {}, std::chrono::milliseconds(1000), {}};
        std::atomic<bool> done{false};
        std::thread page([&] {
            auto writer = db::Connection::open(dbs.dir / "kestrune.db").value();
            int n = 0;
            while (!done.load()) {
                const auto start = std::chrono::steady_clock::now();
                auto written = writer.execute("UPDATE task SET name = ?1 WHERE id = ?2", "page " + std::to_string(++n),
                                              bench::task_id(0, 0));
                // Failed writes are timed as well, so one that gives up after waiting for the lock
                // still shows in the percentiles and the maximum.
                page_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (!written) ++page_failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        std::optional<std::string> failure;
        for (std::size_t first = 0; first < ops.size(); first += kFrameOps) {
            sync::wire::Backfill frame;
            // 10,000 operations make 20 frames of 500, and 40 make a single frame of 40, as `min`
            // cuts the last one short. The operations are copied, so the static vector stays whole
            // for another iteration.
            frame.ops.assign(ops.begin() + static_cast<std::ptrdiff_t>(first),
                             ops.begin() + static_cast<std::ptrdiff_t>(std::min(ops.size(), first + kFrameOps)));
            if (auto taken = sync::engine::take_in_backfill(session, keys, call, "O", position, frame, 0); !taken) {
                failure = taken.error().to_string();
                break;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        done = true;
        // Joined before the returns below, since destroying a `std::thread` that is still joinable
        // ends the program. A failure of the frame loop is therefore kept in `failure` and
        // reported only afterwards.
        page.join();
        state.ResumeTiming();
        if (failure) {
            state.SkipWithError(failure->c_str());
            return;
        }
        // Integer division rounds down to the last full hundred: 10,000 operations expect 10,000,
        // while 40 expect 0, because no hundredth number is reached.
        if (dbs.main.query_value("SELECT last_seq FROM sync_state").value() != db::Value{std::int64_t{kBackfillOps / 100 * 100}}) {
            state.SkipWithError("last_seq is not the last hundredth operation");
            return;
        }
    }
    // `seconds` covers only the frame loops, added up over the iterations, hence the factor; setup
    // and joining are left out.
    state.counters["ops_per_s"] = static_cast<double>(ops.size()) * static_cast<double>(state.iterations()) / seconds;
    state.counters["page_p50_ms"] = bench::percentile(page_ms, 0.5);
    state.counters["page_p99_ms"] = bench::percentile(page_ms, 0.99);
    state.counters["page_max_ms"] = page_ms.empty() ? 0 : *std::max_element(page_ms.begin(), page_ms.end());
    state.counters["page_failures"] = static_cast<double>(page_failures);
}
// Wall time is used because waiting for the disk or a lock would hardly show in CPU time.
BENCHMARK(BM_SyncBackfillTenThousand)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(1))->UseRealTime();

}  // namespace
