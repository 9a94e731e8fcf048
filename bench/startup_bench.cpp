// The real program's start with a large main database: a write ledger of 200,000 rows (about
// 150 MB), measured from the start of the process to the first answer of GET /api/v1/health.
//   BM_StartAfterCleanExit   the run before ended with SIGTERM (the program's own exit).
//   BM_StartAfterKill        2,000 more ledger rows were written beside the run before, into the
//                            write-ahead log, and it was killed with SIGKILL before it could fold
//                            them back.
// Each iteration starts the program once; stopping it is outside the timing. `health_ms` is the
// mean wait until the API answered (`health_max_ms` the longest), the figure against the aims
// (2 s after a clean exit, 5 s after a kill); `db_mb` is the main database's size.
// KESTRUNE_BENCH_PROGRAM names another build of the program to start instead of this one's (to
// measure an older build against the same fixture).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../tests/support/blocking_http_client.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "program_process.hpp"
#include "build_paths.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const int kLedgerRows = bench::sized(200'000, 500);
const int kRowsBeforeKill = bench::sized(2'000, 20);
constexpr std::string_view kProject = "5f0c3a9e2b7d4e1f8a6c0b9d3e2f1a7c";

// One project's ledger: 2,000 files written by 20 agent sessions, a fifth of the rows shell calls.
std::string ledger_sql(int rows, int first) {
    return fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT {1} UNION ALL SELECT i + 1 FROM n WHERE i < {1} + {0} - 1) "
        "INSERT INTO write_ledger (id, project_id, session_id, worktree_root, tool, path, blob_oid, kind, ts, path_raw) "
        "SELECT lower(hex(randomblob(16))), '{2}', 'session-' || (i % 20), '/home/dev/web', "
        "IIF(i % 5 = 0, 'Bash', 'Edit'), IIF(i % 5 = 0, '.', 'src/mod' || (i % 40) || '/file' || (i % 2000) || '.ts'), "
        "IIF(i % 5 = 0, NULL, printf('%040x', i)), IIF(i % 5 = 0, 'shell', 'file'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 days', '+' || (i * 2) || ' seconds'), "
        "IIF(i % 5 = 0, '.', 'src/mod' || (i % 40) || '/file' || (i % 2000) || '.ts') FROM n;",
        rows, first, kProject);
}


using Program = bench::ProgramProcess;

struct StartFixture {
    testing::TempFolder folder{"bench-startup"};
    std::map<std::string, std::string> env;
    fs::path main_db;
    std::string error;

    StartFixture() {
        const fs::path home = folder / "home";
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        env = {{"HOME", home.string()},
               {"XDG_DATA_HOME", (home / "data").string()},
               {"XDG_STATE_HOME", (home / "state").string()},
               {"XDG_CONFIG_HOME", (home / "config").string()},
               {"XDG_RUNTIME_DIR", (home / "run").string()},
               {"PATH", "/usr/bin:/bin"},
               {"KESTRUNE_LOG", "warn"},
               {"KESTRUNE_SIDECAR_BINARY", bench::sidecar_stub_binary()}};
        main_db = home / "data" / "dev.kestrune.desktop" / ".kestrune" / "kestrune.db";
        // The first start makes and migrates the databases; the ledger is added while nothing runs.
        if (!start_and_wait_health()) return;
        program->end(SIGTERM);
        auto conn = db::Connection::open(main_db);
        if (!conn) {
            error = "cannot open the main database";
            return;
        }
        const std::string seed =
            fmt::format("BEGIN; INSERT INTO project (id, name, goal_statement) VALUES ('{}', 'Web platform', 'ship');",
                        kProject) +
            ledger_sql(kLedgerRows, 1) + "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
        if (auto seeded = conn->execute_batch(seed); !seeded) {
            error = seeded.error().to_string();
            return;
        }
        // The ledger came from outside the program: its first start checks the whole file and its
        // exit leaves the file as every measured start after a clean exit finds it.
        if (!start_and_wait_health()) return;
        program->end(SIGTERM);
    }

    std::uint16_t api_port() const {
        std::ifstream in(folder / "home" / ".kestrune" / "api.port");
        int port = 0;
        in >> port;
        return static_cast<std::uint16_t>(port);
    }

    // Starts the program and waits for its health answer; the wait in milliseconds, or none.
    std::optional<double> start_and_wait_health() {
        const std::uint16_t known = api_port();
        const auto started = std::chrono::steady_clock::now();
        program = std::make_unique<Program>(bench::program_to_measure(), env);
        while (std::chrono::steady_clock::now() - started < 60s) {
            // The first start learns its port from the file the program writes once it listens.
            const std::uint16_t port = known != 0 ? known : api_port();
            if (port != 0) {
                testing::BlockingHttpClient client(port, 2);
                if (client.connected()) {
                    auto answer = client.request(fmt::format(
                        "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
                    if (answer && answer->status == 200) {
                        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                            .count();
                    }
                }
            }
            if (!program->running()) break;
            std::this_thread::sleep_for(2ms);
        }
        error = "the program did not answer its health route";
        return std::nullopt;
    }

    // Writes ledger rows beside the running program; they stay in the write-ahead log.
    bool write_before_kill(int round) {
        auto conn = db::Connection::open(main_db);
        if (!conn) return false;
        const std::string sql = "BEGIN;" + ledger_sql(kRowsBeforeKill, kLedgerRows + 1 + round * kRowsBeforeKill) +
                                "COMMIT;";
        return conn->execute_batch(sql).has_value();
    }

    std::unique_ptr<Program> program;
};

StartFixture& fixture() {
    static StartFixture made;
    return made;
}

void report(benchmark::State& state, StartFixture& f, const std::vector<double>& waits) {
    double total = 0;
    double longest = 0;
    for (double w : waits) {
        total += w;
        longest = std::max(longest, w);
    }
    state.counters["health_ms"] = waits.empty() ? 0 : total / static_cast<double>(waits.size());
    state.counters["health_max_ms"] = longest;
    std::error_code ec;
    state.counters["db_mb"] = static_cast<double>(fs::file_size(f.main_db, ec)) / (1024.0 * 1024.0);
}

void BM_StartAfterCleanExit(benchmark::State& state) {
    StartFixture& f = fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::vector<double> waits;
    for (auto _ : state) {
        auto waited = f.start_and_wait_health();
        if (!waited) return state.SkipWithError(f.error.c_str());
        waits.push_back(*waited);
        state.PauseTiming();
        f.program->end(SIGTERM);
        state.ResumeTiming();
    }
    report(state, f, waits);
}
BENCHMARK(BM_StartAfterCleanExit)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

void BM_StartAfterKill(benchmark::State& state) {
    StartFixture& f = fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::vector<double> waits;
    int round = 0;
    // The run that is killed before the first measured start.
    if (!f.start_and_wait_health() || !f.write_before_kill(round++)) return state.SkipWithError("no run to kill");
    f.program->end(SIGKILL);
    for (auto _ : state) {
        auto waited = f.start_and_wait_health();
        if (!waited) return state.SkipWithError(f.error.c_str());
        waits.push_back(*waited);
        state.PauseTiming();
        if (!f.write_before_kill(round++)) return state.SkipWithError("writing before the kill failed");
        f.program->end(SIGKILL);
        state.ResumeTiming();
    }
    report(state, f, waits);
}
BENCHMARK(BM_StartAfterKill)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

}  // namespace
