// Gathering a ticket's receipt inputs under the main database lock, in a database that holds about
// a million change events of other work (a tenth of them commit rows) besides the tickets' own:
//   BM_GatherReceiptInputs/events:E/commits:C   the whole gathering for a ticket with E agent change
//                                               events (a tenth as many touches) and C commits of
//                                               another ticket citing it; the time is the lock hold.
// The sizes below the caps (10,000 / 250 and 20,000 / 500) show how the time grows with the input;
// 40,000 / 1,000 shows the caps bounding it. Aim: under 100 ms at 20,000 / 500.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/receipt/input.hpp"
#include "must_succeed.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

constexpr const char* kWindowStart = "2026-03-01T10:00:00.000Z";


struct TicketSize {
    std::int64_t events;
    std::int64_t commits;
};

// One ticket "t<n>" named "T<n> ..." with its session, intent, touches, agent events and citing commits.
std::string ticket_rows(int n, TicketSize size) {
    return fmt::format(
        "INSERT INTO task (id, phase_id, name, status, created_at) VALUES "
        "('t{0}', 'ph1', 'T{0} gather bench', 'review', '{1}');"
        "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES ('S{0}', 'P', 'claude', '{1}', '{1}');"
        "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) "
        "VALUES ('i{0}', 'P', 't{0}', 'S{0}', 'work', 'declare_intent', '{1}');"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {2}) "
        "INSERT INTO change_event (project_id, session_id, timestamp, source, change_type, file_path, "
        "matched_task_id, provenance_class, blob_oid) "
        "SELECT 'P', 'S{0}', strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || (i / 10.0) || ' seconds'), 'file_watch', "
        "'file_modify', printf('src/t{0}/f%d.rs', i % 1000), 't{0}', 'agent', printf('%040x', i) FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {2} / 10) "
        "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) "
        "SELECT lower(hex(randomblob(16))), 'S{0}', 'P', printf('src/t{0}/f%d.rs', i % 1000), 'Edit', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || i || ' seconds') FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {3}) "
        "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, git_commit_hash, "
        "commit_message, matched_task_id, provenance_class) "
        "SELECT 'P', strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || i || ' seconds'), 'git_commit', 'file_modify', "
        "printf('docs/t{0}/n%d.md', i), printf('t{0}c%d', i), 'Notes ' || i || char(10) || char(10) || 'See T{0}', "
        "'other', 'vcs' FROM k;",
        n, kWindowStart, size.events, size.commits);
}

// The project's other work: `rows` change events of ticket "other" over 50,000 paths, every tenth a
// commit row (ten files per commit) whose message names no ticket, over the 100 days before the
// tickets' window and its first day (a million rows leave some 7,000 inside the window).
std::string unrelated_rows(std::int64_t rows) {
    return fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, git_commit_hash, "
        "commit_message, matched_task_id, provenance_class, blob_oid) "
        "SELECT 'P', strftime('%Y-%m-%dT%H:%M:%fZ', '2025-11-21T00:00:00.000Z', '+' || (i * 8.7) || ' seconds'), "
        "CASE WHEN i % 10 = 0 THEN 'git_commit' ELSE 'file_watch' END, 'file_modify', printf('lib/g%d.rs', i % 50000), "
        "CASE WHEN i % 10 = 0 THEN printf('u%d', i / 100) END, CASE WHEN i % 10 = 0 THEN 'chore: tidy' END, "
        "'other', CASE i % 3 WHEN 0 THEN 'agent' WHEN 1 THEN 'human_unknown' ELSE 'vcs' END, printf('%040x', i) "
        "FROM k;",
        rows);
}

const TicketSize kSizes[] = {{10'000, 250}, {20'000, 500}, {40'000, 1'000}};

struct InputsFixture {
    testing::TempFolder folder{"bench-receipt-inputs"};
    std::unique_ptr<db::DbMutex> db;

    InputsFixture() {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn) std::abort();
        bench::must_succeed(db::schema::migrate_main_db(*conn));
        bench::must_succeed(conn->execute_batch(
            "PRAGMA synchronous = OFF; BEGIN;"
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name, created_at) VALUES ('other', 'ph1', 'Other work', "
            "'2025-12-01T00:00:00.000Z');"
));
        bench::must_succeed(conn->execute_batch(unrelated_rows(bench::sized<std::int64_t>(1'000'000, 5'000))));
        for (const TicketSize& size : kSizes) {
            bench::must_succeed(conn->execute_batch(ticket_rows(static_cast<int>(bench::sized<std::int64_t>(size.events, size.events / 100)),
                                                  {bench::sized<std::int64_t>(size.events, size.events / 100),
                                                   bench::sized<std::int64_t>(size.commits, size.commits / 50)})));
        }
        // No ANALYZE: the program never gathers statistics, so the plans measured are the ones it runs.
        bench::must_succeed(conn->execute_batch("COMMIT;"));
        db = std::make_unique<db::DbMutex>(std::move(*conn));
    }
};

InputsFixture& inputs_fixture() {
    static InputsFixture built;
    return built;
}

void BM_GatherReceiptInputs(benchmark::State& state) {
    InputsFixture& fx = inputs_fixture();
    const std::int64_t events = bench::sized<std::int64_t>(state.range(0), state.range(0) / 100);
    const std::string task_id = "t" + std::to_string(events);
    std::size_t gathered = 0;
    std::size_t commits = 0;
    for (auto _ : state) {
        auto held = db::db_lock_guard(*fx.db, "bench::gather_receipt_inputs");
        auto inputs = services::receipt::gather_receipt_inputs(*held.guard, task_id, {});
        if (!inputs) {
            state.SkipWithError(inputs.error().to_string().c_str());
            break;
        }
        gathered = inputs->change_events.size();
        commits = inputs->citing_commits.size();
        benchmark::DoNotOptimize(inputs);
    }
    state.counters["change_events"] = static_cast<double>(gathered);
    state.counters["citing_commits_kept"] = static_cast<double>(commits);
}

BENCHMARK(BM_GatherReceiptInputs)
    ->ArgNames({"events", "commits"})
    ->Args({10'000, 250})
    ->Args({20'000, 500})
    ->Args({40'000, 1'000})
    ->Iterations(kestrune::bench::iterations(10))
    ->Unit(benchmark::kMillisecond);

}  // namespace
