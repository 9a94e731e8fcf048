// Unlinking a shared project on this computer while its sync engine runs against the fake room on
// loopback: the engine must be stopped and joined before the rows go, so the unlink lasts about as
// long as the engine takes to stop (aim: under 1 s).
//
//   UnlinkWhileConnected   the engine holds a live room session (status "connected")
//   UnlinkWhileBackingOff  the room refuses every upgrade; the engine waits for its next session
//
// Counter: `unlink_ms`, the slowest `unlink_local` of the run, registry look to commit and the
// second look; each run's project has 1000 acknowledged and 100 unsent operations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "smoke.hpp"
#include "sync_bench_engine.hpp"
#include "../tests/support/fake_room_server.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine_registry.hpp"
#include "sync/seal/crypto.hpp"
#include "sync/seal/device_keys.hpp"
#include "sync/unlink.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

constexpr int kAcknowledgedOps = 1000;
constexpr int kUnsentOps = 100;

enum class EngineMoment { Connected, BackingOff };

void seed_shared_project(db::Connection& db) {
    (void)db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'cP', 'O')");
    (void)db.execute_batch("BEGIN");
    for (int i = 1; i <= kAcknowledgedOps + kUnsentOps; ++i) {
        const std::optional<std::int64_t> seq = i <= kAcknowledgedOps ? std::optional<std::int64_t>(i) : std::nullopt;
        (void)db.execute("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) "
                         "VALUES (?1, 'P', 'bench-device', ?2, ?3, 'update', 'task', 't', 'user')",
                         "op" + std::to_string(i), static_cast<std::int64_t>(i), seq);
    }
    (void)db.execute_batch("COMMIT");
}

bool reached(EngineMoment moment, db::Connection& reader, sync::EngineRegistry& registry) {
    if (moment == EngineMoment::BackingOff) return registry.next_session_at("P").has_value();
    auto status = reader.query_value("SELECT status FROM sync_state WHERE project_id = 'P'");
    return status && *status && std::get<std::string>(**status) == "connected";
}

void unlink_mid_session(benchmark::State& state, EngineMoment moment) {
    double slowest_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder{"unlink-bench"};
        const auto file = folder.path() / "kestrune.db";
        std::string device_id;
        {
            auto db = db::open_main_db(file).value();
            device_id = db::queries::ensure_device_id(db).value();
            seed_shared_project(db);
        }
        (void)db::open_version_db(folder.path() / "kestrune.version.db");
        testing::FakeRoomServer room;
        if (moment == EngineMoment::BackingOff) room.refuse_upgrades(503, R"({"error":"maintenance"})");
        auto registry = std::make_shared<sync::EngineRegistry>();
        db::DbMutex main(db::open_main_db(file).value());
        auto reader = db::Connection::open(file).value();

        const auto environment = bench::bench_engine_environment(folder.path(), registry, '\x05');
        sync::engine::EngineConfig config{"P", "cP", room.url(), device_id, std::nullopt};
        (void)registry->start_engine("P", [&] { return sync::engine::launch_engine(config, environment); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!reached(moment, reader, *registry) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        if (!reached(moment, reader, *registry)) {
            state.SkipWithError("the engine never reached the moment to unlink at");
            break;
        }
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        auto kept = sync::unlink_local(main, registry.get(), "P");
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        if (!kept || *kept != kUnsentOps) {
            state.SkipWithError("the unlink failed or kept the wrong count");
            break;
        }
        slowest_ms = std::max(slowest_ms, elapsed);
        state.ResumeTiming();
    }
    state.counters["unlink_ms"] = slowest_ms;
}

void UnlinkWhileConnected(benchmark::State& state) { unlink_mid_session(state, EngineMoment::Connected); }
void UnlinkWhileBackingOff(benchmark::State& state) { unlink_mid_session(state, EngineMoment::BackingOff); }

}  // namespace

BENCHMARK(UnlinkWhileConnected)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(5))->UseRealTime();
BENCHMARK(UnlinkWhileBackingOff)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(5))->UseRealTime();
