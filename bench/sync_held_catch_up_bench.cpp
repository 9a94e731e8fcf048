// Catch-up of a held-back chain: a real sync engine (its own thread, websocket to the fake room on
// loopback, the program's databases) takes in a backfill of 1,000 operations of another member's
// device (a task, then renames of it) while the organisation's roster does not name that device
// yet: the first is held back for it and every later one behind it. Then the roster names the
// device and the room closes the connection; the engine's next session fetches the roster again
// and takes the held operations in, in chain order.
//
//   BM_SyncHeldChainCatchUp   timed from the close to the last operation applied and nothing
//                             held. Counters: `catch_up_ms`, `ops_per_s` (over that time),
//                             `held_before` (operations that were held).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "smoke.hpp"
#include "sync_bench_db.hpp"
#include "sync_bench_engine.hpp"
#include "../tests/support/fake_room_server.hpp"
#include "../tests/support/room_sealer.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine_registry.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using nlohmann::json;

const int kHeldOps = bench::sized(1'000, 20);
constexpr std::size_t kFrameOps = 100;

std::int64_t count(db::Connection& reader, const char* sql) {
    auto value = reader.query_value(sql);
    if (!value || !*value) return -1;
    const auto* number = std::get_if<std::int64_t>(&**value);
    return number ? *number : -1;
}

std::string text(db::Connection& reader, const char* sql) {
    auto value = reader.query_value(sql);
    if (!value || !*value) return "";
    const auto* found = std::get_if<std::string>(&**value);
    return found ? *found : "";
}

// The other device's chain, sealed once for every iteration.
const std::vector<sync::wire::WireOp>& peer_chain(std::string& peer_pubkey) {
    static std::string pubkey;
    static const std::vector<sync::wire::WireOp> ops = [] {
        testing::RoomSealer peer("peer");
        pubkey = peer.sign_pubkey();
        std::vector<sync::wire::WireOp> out;
        const json task{{"row", {{"id", "held-task"}, {"phase_id", bench::phase_id(0)}, {"name", "renamed 1"},
                                 {"status", "pending"}, {"task_order", 99}}}};
        out.push_back(peer.seal("P", sync::OpKind::Create, "task", "held-task", task, 1));
        for (int i = 2; i <= kHeldOps; ++i) {
            const json rename{{"base", json::object()}, {"patch", {{"name", "renamed " + std::to_string(i)}}}};
            out.push_back(peer.seal("P", sync::OpKind::Update, "task", "held-task", rename, i));
        }
        return out;
    }();
    peer_pubkey = pubkey;
    return ops;
}

std::vector<std::string> backfill_frames(const std::vector<sync::wire::WireOp>& ops) {
    std::vector<std::string> frames;
    for (std::size_t first = 0; first < ops.size(); first += kFrameOps) {
        const auto last = std::min(ops.size(), first + kFrameOps);
        frames.push_back(testing::RoomSealer::backfill_frame({ops.begin() + static_cast<std::ptrdiff_t>(first),
                                                              ops.begin() + static_cast<std::ptrdiff_t>(last)}));
    }
    return frames;
}

void BM_SyncHeldChainCatchUp(benchmark::State& state) {
    // Reconnects wait milliseconds, not seconds: the figure is the catch-up, not the backoff.
    ::setenv(std::string(sync::engine::kDelayDivisorVariable).c_str(), "1000", 1);
    std::string peer_pubkey;
    const auto& ops = peer_chain(peer_pubkey);
    const std::string last_name = "renamed " + std::to_string(kHeldOps);
    double catch_up_ms = 0;
    std::int64_t held_before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dbs = bench::open_sync_bench_databases("FULL", 1, 1);
        const std::string device_id = db::queries::ensure_device_id(dbs.main).value();
        if (!dbs.main.execute_batch("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')")) {
            std::abort();
        }
        testing::FakeRoomServer room;
        room.set_before_ready(backfill_frames(ops));
        room.set_ready(kHeldOps, 0);
        auto registry = std::make_shared<sync::EngineRegistry>();
        const auto environment = bench::bench_engine_environment(dbs.dir.path(), registry, '\x05');
        const sync::engine::EngineConfig config{"P", "C", room.url(), device_id, std::nullopt};
        if (!registry->start_engine("P", [&] { return sync::engine::launch_engine(config, environment); })) std::abort();
        auto reader = db::Connection::open(dbs.dir / "kestrune.db").value();
        const auto held = [&] { return count(reader, "SELECT COUNT(*) FROM sync_held_op"); };
        while (held() != kHeldOps || text(reader, "SELECT status FROM sync_state") != "connected") std::this_thread::sleep_for(2ms);
        held_before = held();
        room.set_before_ready({});
        room.set_roster({{"peer", peer_pubkey}});
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        room.close_all(1012, "roster refreshed");
        while (held() != 0 || text(reader, "SELECT name FROM task WHERE id = 'held-task'") != last_name) {
            std::this_thread::sleep_for(1ms);
        }
        catch_up_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        sync::stop_all_engines(*registry);
        state.ResumeTiming();
    }
    const double mean_ms = catch_up_ms / static_cast<double>(state.iterations());
    state.counters["catch_up_ms"] = mean_ms;
    state.counters["ops_per_s"] = mean_ms > 0 ? static_cast<double>(kHeldOps) * 1000.0 / mean_ms : 0;
    state.counters["held_before"] = static_cast<double>(held_before);
}

}  // namespace

BENCHMARK(BM_SyncHeldChainCatchUp)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(3))->UseRealTime();
