// What crediting a late hook report adds to a hook call, in a project whose tables are the size of
// months of work: `rows` change_event rows (a third of them still nobody's, over 5,000 paths) and as
// many write-ledger rows. Measured under the lock as the recorder runs it:
//   BM_LateReportCredit/hit   a report whose change the watcher stored a moment before: the lookup
//                             and the stamping of that one change (the corrected row is put back
//                             between iterations, untimed);
//   BM_LateReportCredit/miss  a report that explains no stored change (its change comes later): the
//                             lookup alone, what most calls pay;
//   BM_HookWriteCallHold      the whole recording of one Write call (session, touch, ticket, ledger
//                             row and the credit), for scale.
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
#include "db/schema/main_migrations.hpp"
#include "db/stored_values.hpp"
#include "services/changes/late_reports.hpp"
#include "services/hooks/hook_intake.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

constexpr int kPaths = 5'000;
const std::string kReportedBlob(40, 'e');

void check(const Result<void>& done) {
    if (!done) {
        fmt::print(stderr, "{}\n", done.error().to_string());
        std::abort();
    }
}

// Project p1 (a git repository as its root) with `rows` changes and `rows` ledger rows spread over
// the last 30 days; every third change is nobody's.
struct Fixture {
    testing::TempFolder folder{"bench-late-report"};
    std::string root = (folder / "repo").string();
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    explicit Fixture(std::int64_t rows) {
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
    void store_unattributed_change() {
        auto held = db::db_lock_guard(*state->db, "bench::store");
        check(held.guard->execute_batch(
            "INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class, blob_oid) VALUES "
            "('p1', 'file_watch', 'file_modify', 'src/f7.ts', 'human_unknown', '" + kReportedBlob + "');"));
    }
};

void BM_LateReportCredit(benchmark::State& state) {
    const bool hit = state.range(1) == 1;
    Fixture fixture(state.range(0));
    const std::string ts = db::canonical_timestamp(std::chrono::system_clock::now());
    const services::changes::ReportedWrite write{"ledger-row", "p1", "src/f7.ts", kReportedBlob, ts};
    std::size_t credited = 0;
    for (auto _ : state) {
        if (hit) {
            state.PauseTiming();
            fixture.store_unattributed_change();
            state.ResumeTiming();
        }
        auto held = db::db_lock_guard(*fixture.state->db, "hook_recorder::handle");
        auto done = services::changes::credit_late_reported_write(*held.guard, write);
        if (!done) {
            state.SkipWithError(done.error().to_string().c_str());
            break;
        }
        credited += *done;
    }
    if (hit && credited != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a stored change was not credited");
    state.counters["changes_credited"] = static_cast<double>(credited);
}

// The whole database pass of one Write call whose report credits a change stored a moment before.
void BM_HookWriteCallHold(benchmark::State& state) {
    Fixture fixture(state.range(0));
    auto& intake = *fixture.state->hook_intake;
    const std::string body =
        nlohmann::json{{"project_id", "p1"},
                       {"agent", "claude"},
                       {"event", "PostToolUse"},
                       {"payload",
                        {{"session_id", "s1"},
                         {"cwd", fixture.root},
                         {"tool_name", "Write"},
                         {"tool_input", {{"file_path", "src/f7.ts"}}},
                         {"blob_oid", kReportedBlob}}}}
            .dump();
    auto admitted = intake.admit(body);
    if (!admitted) {
        state.SkipWithError("not admitted");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fixture.store_unattributed_change();
        auto plan = services::hooks::read_tool_call(*admitted, "s1", false);
        state.ResumeTiming();
        auto held = db::db_lock_guard(*fixture.state->db, "hook_recorder::handle");
        auto stored = services::hooks::store_tool_call(*held.guard, plan);
        if (!stored.changes_credited) {
            state.SkipWithError("the stored change was not credited");
            break;
        }
    }
}

BENCHMARK(BM_LateReportCredit)
    ->ArgNames({"rows", "hit"})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({200'000, 0})
    ->Args({200'000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HookWriteCallHold)->ArgName("rows")->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
