// What the markdown export adds to a task-sized local write: a task status update on a project of
// 50 phases × 200 tasks through the whole local-write road, with the main database lock held from
// the read of the row to the end of the post-commit effects (where the export runs). Argument: 0 =
// no export installed (the base), 1 = export into the project's folder under the data folder, 2 =
// export into `<root>/.kestrune/` of a linked project folder. p50/p95/max of the hold over 200
// writes; the added latency is the difference to the base. `first_export_ms` is the first, full
// export of the project (every file new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "smoke.hpp"
#include "sync/effect_seams.hpp"
#include "sync/local_write.hpp"
#include "sync_bench_db.hpp"
#include "task_status_writes.hpp"

namespace {

using kestrune::db::Connection;

// Its own project id: other benchmarks of the same run remember a folder for project P, and the
// export follows a remembered folder.
const std::string kExportProject = "markdown-export-bench";
const int kExportPhases = kestrune::bench::sized(50, 3);
const int kExportTasksPerPhase = kestrune::bench::sized(200, 4);
const int kExportWrites = kestrune::bench::sized(200, 3);


double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_MarkdownExportOnTaskWrite(benchmark::State& state) {
    const auto mode = state.range(0);
    auto dbs = kestrune::bench::open_sync_bench_databases("FULL", kExportPhases, kExportTasksPerPhase, kExportProject);
    // Specs long enough to be cut in the table, and a pipe to escape.
    if (!dbs.main.execute_batch("UPDATE task SET spec = 'Implement the | parser for the configuration format, with "
                                "errors that name line and column, and tests for each case.';")) {
        state.SkipWithError("seed specs");
        return;
    }
    const auto data_dir = dbs.dir.path() / "data";
    const auto root = dbs.dir.path() / "repo";
    std::filesystem::create_directories(root);
    if (mode == 2 && !dbs.main.execute("INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)", kExportProject, root.string())) {
        state.SkipWithError("link the project folder");
        return;
    }
    kestrune::db::DbMutex db(std::move(dbs.main), std::chrono::hours(1));
    kestrune::sync::LocalWriteRoad::VersionDb version_db(std::make_unique<Connection>(std::move(dbs.version)));
    const kestrune::sync::LocalWriteRoad road(nullptr, &version_db, dbs.dir.path());

    kestrune::sync::PostCommitSeams seams;
    if (mode != 0) {
        seams.export_markdown = [data_dir](Connection& connection, kestrune::sync::MarkdownExport part,
                                           std::string_view project_id, std::string_view phase_id) {
            return kestrune::services::markdown_export::export_markdown(connection, data_dir, part,
                                                                        std::string(project_id), std::string(phase_id));
        };
        auto held = kestrune::db::db_lock_guard(db, "bench::first_export");
        const auto start = std::chrono::steady_clock::now();
        if (auto first = kestrune::services::markdown_export::export_markdown(*held.guard, data_dir,
                                                                              kestrune::sync::MarkdownExport::Full, kExportProject);
            !first) {
            state.SkipWithError(("first export: " + first.error().to_string()).c_str());
            return;
        }
        state.counters["first_export_ms"] = ms_since(start);
    }
    kestrune::sync::install_post_commit_seams(seams);

    std::vector<double> holds;
    holds.reserve(kExportWrites);
    for (auto _ : state) {
        kestrune::bench::time_task_status_writes(state, db, road, kExportProject, kExportPhases, kExportTasksPerPhase,
                                                 kExportWrites, holds);
    }
    kestrune::sync::install_post_commit_seams({});
    if (holds.empty()) return;
    std::sort(holds.begin(), holds.end());
    state.counters["p50_ms"] = holds[holds.size() / 2] / 1000.0;
    state.counters["p95_ms"] = holds[holds.size() * 95 / 100] / 1000.0;
    state.counters["max_ms"] = holds.back() / 1000.0;
}
BENCHMARK(BM_MarkdownExportOnTaskWrite)->ArgName("export")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
