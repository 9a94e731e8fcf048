// An agent's justification of a receipt with the most paths it may answer (20): ten cited
// criteria and ten "not mine" answers, each of which asks whether the ticket or one of its sessions
// wrote the file, on a project with 100,000 change events and 50,000 write-ledger rows of other
// tickets. One iteration is the whole request as the MCP route runs it, checks and recording under
// one hold of the database lock. Reported: the mean, and `p99_ms` over the iterations.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/policy/justify_request.hpp"
#include "must_succeed.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const std::int64_t kChangeEvents = bench::sized<std::int64_t>(100'000, 50);
const std::int64_t kLedgerRows = bench::sized<std::int64_t>(50'000, 25);
constexpr int kPaths = 20;


std::string judged_paths_json() {
    std::string list = "[";
    for (int i = 0; i < kPaths; ++i) list += fmt::format("{}\"src/f{}.rs\"", i == 0 ? "" : ",", i);
    return list + "]";
}

std::string justify_rows(std::int64_t events, std::int64_t ledger) {
    const std::string paths = judged_paths_json();
    std::string criteria;
    for (int i = 1; i <= 10; ++i) criteria += fmt::format("- criterion {}\n", i);
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'P', 'g', '{3}');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "INSERT INTO task (id, phase_id, name, status, acceptance_criteria, created_at) VALUES "
        "('T', 'PH', 'T', 'review', '{4}', '2026-01-01T00:00:00.000Z'), "
        "('O', 'PH', 'O', 'in_progress', '', '2026-01-01T00:00:00.000Z');"
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "VALUES ('R', 'T', 'P', 'review', '2026-02-01T00:00:00.000Z', 'j', 'h', '[]', '{{}}', '{2}', '[]', '[]', "
        "'{{}}', 'review', '{{\"this_ticket\":{2},\"vcs_count\":0,\"other\":[],\"unverified\":[]}}');"
        "INSERT INTO change_event (project_id, session_id, timestamp, source, change_type, file_path, "
        "matched_task_id, provenance_class) VALUES ('P', 'mine', '2026-01-15T00:00:00.000Z', 'file_watch', "
        "'file_modify', 'src/f10.rs', 'T', 'agent');"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO change_event (project_id, session_id, timestamp, source, change_type, file_path, "
        "matched_task_id, provenance_class) SELECT 'P', 's' || (i % 200), '2026-01-20T00:00:00.000Z', "
        "'file_watch', 'file_modify', 'src/f' || (i % 40) || '.rs', 'O', 'agent' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {1}) "
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts) "
        "SELECT 'w' || i, 'P', 's' || (i % 200), 'O', 'Edit', 'src\\f' || (i % 40) || '.rs', 'file', "
        "'2026-01-20T00:00:00.000Z' FROM k;",
        events, ledger, paths, std::string(64, 'a'), criteria);
}

services::policy::JustifyRequest request() {
    services::policy::JustifyRequest justify{"P", "R", {}, std::nullopt};
    for (int i = 0; i < kPaths; ++i) {
        const std::string path = fmt::format("src/f{}.rs", i);
        if (i < 10) {
            justify.files.push_back({path, services::policy::JustifyAnswerKind::Criterion, fmt::format("AC{}", i + 1), {}});
        } else {
            justify.files.push_back({path, services::policy::JustifyAnswerKind::NotMine, std::nullopt, {}});
        }
    }
    return justify;
}

void BM_JustifyTwentyPaths(benchmark::State& state) {
    testing::TempFolder folder{"justify-bench"};
    std::shared_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        bench::must_succeed(conn->execute_batch("BEGIN;"));
        bench::must_succeed(conn->execute_batch(justify_rows(kChangeEvents, kLedgerRows)));
        bench::must_succeed(conn->execute_batch("COMMIT;"));
        db = std::make_shared<db::DbMutex>(std::move(*conn));
    }
    const auto justify = request();
    std::vector<double> millis;
    std::uint64_t recorded = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto done = services::policy::justify_receipt_request(db, "bench::justify", justify);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!done) {
            state.SkipWithError(done.error().to_string().c_str());
            return;
        }
        recorded += done->outcome.facts_recorded;
    }
    std::sort(millis.begin(), millis.end());
    const std::size_t at = std::min(millis.size() - 1, static_cast<std::size_t>(millis.size() * 0.99));
    state.counters["facts_recorded"] = static_cast<double>(recorded);  // 11 once: later calls find them known
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[at];
}

BENCHMARK(BM_JustifyTwentyPaths)->Iterations(kestrune::bench::iterations(50))->Unit(benchmark::kMillisecond);

}  // namespace
