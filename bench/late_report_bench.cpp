// What crediting a late hook report adds to a hook call, in a project whose tables are the size of
// months of work: `rows` change_event rows (a third of them still nobody's, over 5,000 paths) and as
// many write-ledger rows. Measured under the lock as the recorder runs it:
//   BM_LateReportCredit/hit:1   a report whose change the watcher stored a moment before: the
//                               lookup and the stamping of that one change;
//   BM_LateReportCredit/hit:0   a report that explains no stored change (its change comes later):
//                               the lookup alone, what most calls pay;
//   BM_HookWriteCallHold        the whole recording of one Write call (session, touch, ticket,
//                               ledger row, the credit and the commit), with and without a change to
//                               credit: the difference is what the credit adds to the call.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <git2.h>
#include <nlohmann/json.hpp>

#include "../tests/support/temp_folder.hpp"
#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/savepoint.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/stored_values.hpp"
#include "services/changes/late_reports.hpp"
#include "services/hooks/hook_intake.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

const int kPaths = kestrune::bench::sized(5'000, 50);
const std::string kReportedBlob(40, 'e');

void check(const Result<void>& done) {
    if (!done) {
        fmt::print(stderr, "{}\n", done.error().to_string());
        std::abort();
    }
}

// Project p1 (a git repository as its root) with `rows` changes and `rows` ledger rows spread over
// the last 30 days; every third change is nobody's.
struct LateReportFixture {
    testing::TempFolder folder{"bench-late-report"};
    std::string root = (folder / "repo").string();
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    explicit LateReportFixture(std::int64_t rows) {
        git_libgit2_init();
        git_repository* repo = nullptr;
        if (git_repository_init(&repo, root.c_str(), 0) != 0) std::abort();
        git_repository_free(repo);
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn) std::abort();
        check(db::schema::migrate_main_db(*conn));
        state->db = std::make_shared<db::DbMutex>(std::move(*conn));
        app::attach_services(*state);
        const std::string month_ago = db::canonical_timestamp(std::chrono::system_clock::now() - 30 * 24h).substr(0, 19);
        auto held = db::db_lock_guard(*state->db, "bench::seed");
        check(held.guard->execute_batch(fmt::format(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '{2}');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
            "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, provenance_class, blob_oid) "
            "SELECT 'p1', strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || (i * 2592000 / {0}) || ' seconds'), "
            "'file_watch', 'file_modify', printf('src/f%d.ts', i % {3}), "
            "CASE i % 3 WHEN 0 THEN 'human_unknown' WHEN 1 THEN 'agent' ELSE 'vcs' END, printf('%040x', i) FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
            "INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts) "
            "SELECT lower(hex(randomblob(16))), 'p1', 's1', 'Write', printf('src/f%d.ts', i % {3}), printf('%040x', i), "
            "'file', strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || (i * 2592000 / {0}) || ' seconds') FROM n;",
            rows, month_ago, root, kPaths)));
    }

    // A change of src/f7.ts with the reported content, stored just now and nobody's.
    static void store_unattributed_change(db::Connection& connection) {
        check(connection.execute_batch(
            "INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class, blob_oid) VALUES "
            "('p1', 'file_watch', 'file_modify', 'src/f7.ts', 'human_unknown', '" + kReportedBlob + "');"));
    }
};

// The credit as the recorder runs it, inside the call's own transaction (rolled back after each
// iteration, untimed, so that every iteration meets the same tables and no commit is timed).
void BM_LateReportCredit(benchmark::State& state) {
    const bool hit = state.range(1) == 1;
    LateReportFixture fixture(state.range(0));
    const std::string ts = db::canonical_timestamp(std::chrono::system_clock::now());
    const services::changes::ReportedWrite write{"ledger-row", "p1", "src/f7.ts", kReportedBlob, ts};
    auto held = db::db_lock_guard(*fixture.state->db, "hook_recorder::handle");
    auto& connection = *held.guard;
    std::size_t credited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto call = db::Savepoint::begin(connection, "hook_recorder_call");
        if (!call) std::abort();
        if (hit) fixture.store_unattributed_change(connection);
        state.ResumeTiming();
        auto done = services::changes::credit_late_reported_write(connection, write);
        state.PauseTiming();
        if (!done || !call->rollback()) {
            state.SkipWithError("the credit failed");
            break;
        }
        credited += *done;
        state.ResumeTiming();
    }
    if (hit && credited != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a stored change was not credited");
    state.counters["changes_credited"] = static_cast<double>(credited);
}

// The whole recording of one Write call, committed as the recorder commits it, whose report
// credits a change stored a moment before (hit) or explains none yet (miss): the difference is
// what the credit adds to the call.
void BM_HookWriteCallHold(benchmark::State& state) {
    const bool hit = state.range(1) == 1;
    LateReportFixture fixture(state.range(0));
    auto& intake = *fixture.state->hook_intake;
    // No change of a miss's content is ever stored, however often it is reported.
    const std::string blob = hit ? kReportedBlob : std::string(40, 'd');
    const std::string body = nlohmann::json{{"project_id", "p1"},
                                            {"agent", "claude"},
                                            {"event", "PostToolUse"},
                                            {"payload",
                                             {{"session_id", "s1"},
                                              {"cwd", fixture.root},
                                              {"tool_name", "Write"},
                                              {"tool_input", {{"file_path", "src/f7.ts"}}},
                                              {"blob_oid", blob}}}}
                                 .dump();
    auto admitted = intake.admit(body);
    if (!admitted) {
        state.SkipWithError("not admitted");
        return;
    }
    std::size_t credited = 0;
    services::hooks::RepoLayouts layouts;
    for (auto _ : state) {
        state.PauseTiming();
        auto plan = services::hooks::read_tool_call(*admitted, "s1", false, layouts);
        if (hit) {
            auto held = db::db_lock_guard(*fixture.state->db, "bench::store");
            fixture.store_unattributed_change(*held.guard);
        }
        state.ResumeTiming();
        auto held = db::db_lock_guard(*fixture.state->db, "hook_recorder::handle");
        credited += services::hooks::store_tool_call(*held.guard, plan).changes_credited ? 1 : 0;
    }
    if (hit && credited != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a stored change was not credited");
}

// One table size in the smoke run: each size is a fixture of its own to build.
void rows_and_hit(benchmark::internal::Benchmark* b) {
    if (kestrune::bench::smoke_run()) b->ArgsProduct({{100}, {0, 1}});
    else b->ArgsProduct({{10'000, 200'000}, {0, 1}});
}

BENCHMARK(BM_LateReportCredit)
    ->ArgNames({"rows", "hit"})
    ->Apply(rows_and_hit)
    ->Iterations(kestrune::bench::iterations(2'000))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HookWriteCallHold)
    ->ArgNames({"rows", "hit"})
    ->Apply(rows_and_hit)
    ->Iterations(kestrune::bench::iterations(300))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
