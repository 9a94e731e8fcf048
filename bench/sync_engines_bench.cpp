// Starting the sync engines of many shared projects at once against the fake room on loopback.
//
//   StartSharedProjects   20 shared projects (2 in the smoke run), every engine started together,
//                         until each project's stored status reads "connected" (enrolment, key
//                         ring and roster fetches, the upgrade, hello and ready, all done per
//                         engine). Counters: `connected_ms`; `rss_mib`, `threads` and
//                         `db_connections` (open descriptors of "kestrune.db") added by the running
//                         engines, read once all are connected.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "smoke.hpp"
#include "sync_bench_engine.hpp"
#include "../tests/support/fake_room_server.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine_registry.hpp"
#include "sync/seal/crypto.hpp"
#include "sync/seal/device_keys.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

const int kSharedProjects = bench::sized(20, 2);

// A line "<name>: <number> ..." of /proc/self/status.
long status_number(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // stol skips the blanks after the colon and stops at the unit: "VmRSS:   20480 kB" gives
        // 20480.
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

// Counts the process's descriptors whose link is exactly this path, so SQLite's side files, such
// as kestrune.db-wal, are left out.
int open_database_descriptors(const std::filesystem::path& file) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // With the error code, a descriptor closed between the listing and this read yields an
        // empty path that matches nothing, instead of throwing.
        if (std::filesystem::read_symlink(entry.path(), ec) == file) ++count;
    }
    return count;
}

void StartSharedProjects(benchmark::State& state) {
    // Overwritten in each iteration, so the counters show the last iteration's figures, not a
    // mean.
    double connected_ms = 0, rss_mib = 0, threads = 0, connections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder per iteration gives each run a new database. Declared first, it is
        // destroyed last, after the reader, the registry and the room.
        testing::TempFolder folder{"sync-engines-bench"};
        const auto file = folder.path() / "kestrune.db";
        std::string device_id;
        {
            // This connection lives only in the inner block, so it is closed before the
            // descriptors are counted.
            auto db = db::open_main_db(file).value();
            device_id = db::queries::ensure_device_id(db).value();
            for (int i = 0; i < kSharedProjects; ++i) {
                const std::string id = "p" + std::to_string(i);
                (void)db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES (?1, ?2, 'O')", id, "c" + id);
            }
        }
        (void)db::open_version_db(folder.path() / "kestrune.version.db");
        testing::FakeRoomServer room;
        auto registry = std::make_shared<sync::EngineRegistry>();
        // Opened before the baseline is taken, so its own descriptor cancels out in
        // `db_connections`.
        auto reader = db::Connection::open(file).value();
        const long rss_before = status_number("VmRSS");
        const long threads_before = status_number("Threads");
        const int fds_before = open_database_descriptors(file);
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < kSharedProjects; ++i) {
            const std::string id = "p" + std::to_string(i);
            const auto environment = bench::bench_engine_environment(folder.path(), registry, '\x05');
            sync::engine::EngineConfig config{id, "c" + id, room.url(), device_id, std::nullopt};
            (void)registry->start_engine(id, [&] { return sync::engine::launch_engine(config, environment); });
        }
        // A failed query counts as not yet connected and is tried again. The loop ends only when
        // every row inserted above reads 'connected'.
        while (true) {
            auto connected = reader.query_value("SELECT COUNT(*) FROM sync_state WHERE status = 'connected'");
            if (connected && *connected && std::get<std::int64_t>(**connected) == kSharedProjects) break;
            std::this_thread::sleep_for(2ms);
        }
        connected_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        // VmRSS is given in kB, so a growth of 20480 becomes 20 MiB. The three figures are read
        // before the engines are stopped, since stopping them would take away what is being
        // counted.
        rss_mib = static_cast<double>(status_number("VmRSS") - rss_before) / 1024.0;
        threads = static_cast<double>(status_number("Threads") - threads_before);
        connections = static_cast<double>(open_database_descriptors(file) - fds_before);
        sync::stop_all_engines(*registry);
        state.ResumeTiming();
    }
    state.counters["connected_ms"] = connected_ms;
    state.counters["rss_mib"] = rss_mib;
    state.counters["threads"] = threads;
    state.counters["db_connections"] = connections;
}

}  // namespace

// Real time, because the engines work on their own threads while this one mostly sleeps; its CPU
// time would show little of the wait.
BENCHMARK(StartSharedProjects)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(3))->UseRealTime();
