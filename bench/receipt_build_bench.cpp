// The receipt build run and the receipt worker:
//   BM_ReceiptFullBuild             one whole build of a ticket with 2,000 touched files (agent change
//                                   events and touches, the files present in a git working tree over a
//                                   base commit) and 500 commits citing it: gathering, computation,
//                                   storing a new version and filing its text report. Counters: the
//                                   longest main-lock hold of a build (ms). Aim: under 1 s, hold
//                                   under 100 ms.
//   BM_ReceiptDrainBesideHooks/drain:D  50 tickets moved to review at once (D = 1) while an agent
//                                   reports a Write every 50 ms through the hook intake; the worker
//                                   drains the 50 builds. Counters: the drain's length and the hook
//                                   calls' p50/p99/max while it ran. D = 0 is the same hook load
//                                   without the drain. Aim: hook p99 under 5 ms during the drain.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "services/hooks/hook_intake.hpp"
#include "services/receipt/run.hpp"
#include "services/receipt/worker.hpp"
#include "must_succeed.hpp"
#include "percentile.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

// Origin of every time in a seeded ticket: the task, session and intent carry it as it stands, and
// the events, touches and commits add seconds to it inside SQLite. With 2,000 files the last agent
// event falls 1999 / 10.0 + 1 = 200.9 s after it; with 500 commits the last commit falls 500 s
// after it.
constexpr const char* kWindowStart = "2026-03-01T10:00:00.000Z";


using kestrune::bench::percentile;

// A repository whose base commit holds `files` small files, each then changed in the working tree.
void make_repo(const std::filesystem::path& root, std::int64_t files, std::string_view prefix) {
    // The second pass stays uncommitted on purpose of the measurement: each file then differs from
    // the base commit and is still present in the working tree. Committing it would leave the
    // build no working-tree changes to find.
    testing::GitRepo repo(root);
    for (std::int64_t i = 0; i < files; ++i) repo.write(fmt::format("{}/f{}.rs", prefix, i), "fn f() {}\n");
    repo.git("add -A");
    repo.git("commit -q -m base");
    for (std::int64_t i = 0; i < files; ++i) {
        repo.write(fmt::format("{}/f{}.rs", prefix, i), fmt::format("fn f() {{ let x = {}; }}\n", i));
    }
}

// Ticket `task` of phase ph1 with its session and intent, `files` agent change events and touches
// over src/<task>/f<i>.rs, and `commits` commits of another ticket whose message cites it.
std::string ticket_rows(const std::string& task, std::int64_t files, std::int64_t commits) {
    // The arguments are spliced into the SQL unescaped, so a task id must not hold a quote. Files
    // count from 0 to files - 1 and commits from 1 to commits; each recursion emits its first row
    // before testing the bound, so a count of 0 would still give one row. Event and touch i share
    // one path and one time: i = 25 is src/T1/f25.rs at 3.5 s. The commit rows are matched to
    // 'other' and name the ticket only in the message body, after a blank line.
    return fmt::format(
        "INSERT INTO task (id, phase_id, name, status, created_at) VALUES ('{0}', 'ph1', '{0} build bench', 'in_progress', '{1}');"
        "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES ('S{0}', 'P', 'claude', '{1}', '{1}');"
        "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) "
        "VALUES ('i{0}', 'P', '{0}', 'S{0}', 'work', 'declare_intent', '{1}');"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {2} - 1) "
        "INSERT INTO change_event (project_id, session_id, timestamp, source, change_type, file_path, "
        "matched_task_id, provenance_class, blob_oid) "
        "SELECT 'P', 'S{0}', strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || (i / 10.0 + 1) || ' seconds'), 'file_watch', "
        "'file_modify', printf('src/{0}/f%d.rs', i), '{0}', 'agent', printf('%040x', i + 1) FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {2} - 1) "
        "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) "
        "SELECT lower(hex(randomblob(16))), 'S{0}', 'P', printf('src/{0}/f%d.rs', i), 'Edit', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || (i / 10.0 + 1) || ' seconds') FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {3}) "
        "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, git_commit_hash, "
        "commit_message, matched_task_id, provenance_class) "
        "SELECT 'P', strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || i || ' seconds'), 'git_commit', 'file_modify', "
        "printf('docs/{0}/n%d.md', i), printf('{0}c%d', i), 'Notes ' || i || char(10) || char(10) || 'See {0}', "
        "'other', 'vcs' FROM k;",
        task, kWindowStart, files, commits);
}

// The rows that ticket_rows builds on: phase ph1 and the task 'other' that its commit events are
// matched to, so this text must run first. The project P is not inserted here; DrainFixture puts
// it ahead of these rows. The path is spliced in unescaped and must not contain a quote.
std::string project_rows(const std::filesystem::path& repo) {
    return fmt::format(
        "INSERT INTO repo_connection (project_id, path) VALUES ('P', '{}');"
        "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
        "INSERT INTO task (id, phase_id, name, created_at) VALUES ('other', 'ph1', 'Other work', '2025-12-01T00:00:00.000Z');",
        repo.string());
}

// The longest hold of the main lock by the build itself, in milliseconds.
double longest_build_hold_ms(logging::Capture& capture) {
    // Stays 0 when no hold was logged, so a counter of 0 means that no build hold was reported as
    // too long, not that the lock was never taken.
    double longest = 0;
    for (const auto& record : capture.find("db lock held too long")) {
        const auto* holder = logging::find_field(record, "holder");
        const auto* held = logging::find_field(record, "held_ms");
        // Only holders whose name starts with run:: count. That leaves out the benchmark's own
        // bench::seed and bench::reset holds, which go through the same lock.
        if (!holder || !held || std::get<std::string>(*holder).rfind("run::", 0) != 0) continue;
        // With KESTRUNE_BENCH_HOLDS set to any value, each counted hold is also printed to stderr
        // with its place, which shows which step of the build held the lock.
        if (std::getenv("KESTRUNE_BENCH_HOLDS")) {
            const auto* at = logging::find_field(record, "at");
            fmt::print(stderr, "hold {} at {}\n", std::visit([](const auto& v) { return fmt::format("{}", v); }, *held),
                       at ? std::get<std::string>(*at) : "");
        }
        // The field is a variant and either integer type is accepted; a value of another type
        // would leave the maximum as it was.
        if (const auto* ms = std::get_if<std::uint64_t>(held)) longest = std::max(longest, static_cast<double>(*ms));
        if (const auto* ms = std::get_if<std::int64_t>(held)) longest = std::max(longest, static_cast<double>(*ms));
    }
    return longest;
}

// Members are destroyed in reverse order, so both holders of the database, context and db, go
// before the folder that contains its file. Keep folder first.
struct BigTicket {
    testing::TempFolder folder{"bench-receipt-build"};
    std::shared_ptr<db::DbMutex> db;
    services::receipt::ReceiptBuildContext context;

    BigTicket() {
        // One count serves the repository and the rows, and the prefix src/T1 matches the paths
        // that ticket_rows writes for T1. If they drifted apart, events would name files that are
        // not in the working tree.
        const auto files = bench::sized<std::int64_t>(2'000, 20);
        make_repo(folder / "repo", files, "src/T1");
        db = bench::open_lock_hold_db(folder / "kestrune.db");
        auto held = db::db_lock_guard(*db, "bench::seed");
        // One transaction spares a commit per statement. ANALYZE follows the COMMIT so that the
        // query planner has statistics for the full tables when the first build runs.
        bench::must_succeed(held.guard->execute_batch("BEGIN;" + project_rows(folder / "repo") +
                                        ticket_rows("T1", files, bench::sized<std::int64_t>(500, 5)) + "COMMIT; ANALYZE;"));
        context.db = db;
        context.data_dir = folder / "data";
    }
};

void BM_ReceiptFullBuild(benchmark::State& state) {
    // Built on the first call, ahead of the timed loop, so neither the git commit nor the seeding
    // is measured.
    static BigTicket fixture;
    double longest_hold = 0;
    std::size_t touched = 0;
    for (auto _ : state) {
        // A fresh capture for each build, so the holds read from it belong to this iteration.
        logging::Capture capture;
        auto built = services::receipt::build_with_claims(fixture.context, std::string("P"), "T1",
                                                          services::receipt::ReceiptTrigger::Review, std::nullopt);
        // A build that succeeds without storing a new version counts as a failure too, since it
        // would have skipped part of the work being measured.
        if (!built || !built->new_version) {
            state.SkipWithError(built ? "no new version" : built.error().to_string().c_str());
            break;
        }
        longest_hold = std::max(longest_hold, longest_build_hold_ms(capture));
        // Counts the entries of a flat JSON array by its commas: 2,000 paths have 1,999 commas. It
        // holds while the array is not empty and no path contains a comma, as with the seeded
        // names.
        touched = std::count(built->receipt.touched_json.begin(), built->receipt.touched_json.end(), ',') + 1;
        // The next build must store a new version again.
        state.PauseTiming();
        // Runs with the timer paused, and after the capture was read. The inputs do not change
        // between iterations, so a receipt left in place would be matched by the next build.
        auto held = db::db_lock_guard(*fixture.db, "bench::reset");
        bench::must_succeed(held.guard->execute_batch("DELETE FROM ticket_receipt;"));
        state.ResumeTiming();
    }
    state.counters["lock_hold_max_ms"] = longest_hold;
    state.counters["touched"] = static_cast<double>(touched);
}
BENCHMARK(BM_ReceiptFullBuild)->Iterations(kestrune::bench::iterations(5))->Unit(benchmark::kMillisecond);

// Not reduced for smoke runs, unlike the files per ticket. The seeding, the queueing loop and the
// wait for finished receipts all use this count and the ids D0 to D49, so they have to change
// together.
constexpr int kDrainTickets = 50;
constexpr auto kHookInterval = 50ms;

// A running program's state without its server: the hook intake and the receipt worker on one
// main database, 50 tickets of 40 touched files and 10 citing commits each.
struct DrainFixture {
    // The other members live on this folder, so it is declared first: db_file is initialised from
    // it, and it is destroyed last.
    testing::TempFolder folder{"bench-receipt-drain"};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    core::WorkerSet workers;
    std::filesystem::path db_file = folder / "kestrune.db";

    DrainFixture() {
        // These are the files the hook calls name, not those of the tickets, whose events point to
        // src/D<t>/. The smoke size of 4 is the least that still covers f0.rs to f3.rs in
        // hook_body.
        make_repo(folder / "repo", bench::sized<std::int64_t>(40, 4), "src/common");
        {
            auto conn = db::Connection::open(db_file);
            if (!conn) std::abort();
            bench::must_succeed(db::schema::migrate_main_db(*conn));
            std::string seed = "BEGIN; INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');" +
                               project_rows(folder / "repo");
            for (int t = 0; t < kDrainTickets; ++t) {
                // At full size each ticket adds 40 agent events, 40 touches and 10 commit events,
                // so the 50 tickets give 2,500 change events and 2,000 touches.
                seed += ticket_rows(fmt::format("D{}", t), bench::sized<std::int64_t>(40, 4), 10);
            }
            bench::must_succeed(conn->execute_batch(seed + "COMMIT; ANALYZE;"));
            // The migrated and seeded connection itself becomes the program's main database; conn
            // is empty afterwards and ends with this block.
            state->db = std::make_shared<db::DbMutex>(std::move(*conn));
        }
        state->app_data_dir = folder / "app";
        // The order matters: the database and data folder are set before the services are
        // attached, and the worker starts last because it takes state->receipts.
        app::attach_services(*state);
        services::receipt::start_receipt_worker(workers, state->receipts, db_file);
    }
    // Stops the worker while the state, the database and the folder still exist; the members are
    // destroyed only after this body.
    ~DrainFixture() { workers.stop_all(5s); }

    // Calls cycle through four files, and each carries its own blob id: call 5 names f1.rs with id
    // 100005 as 40 hex digits. The offset keeps these ids clear of the seeded ones, which start at
    // 1. The session is none of the tickets' sessions.
    std::string hook_body(int call) const {
        nlohmann::json payload = {{"session_id", "agent-hooks"},
                                  {"cwd", (folder / "repo").string()},
                                  {"tool_name", "Write"},
                                  {"tool_input", {{"file_path", fmt::format("src/common/f{}.rs", call % 4)}}},
                                  {"blob_oid", fmt::format("{:040x}", call + 100000)}};
        return nlohmann::json{{"project_id", "P"}, {"agent", "claude"}, {"event", "PostToolUse"}, {"payload", payload}}.dump();
    }

    std::int64_t receipts() {
        auto held = db::db_lock_guard(*state->db, "bench::count");
        auto count = held.guard->query_value("SELECT COUNT(*) FROM ticket_receipt");
        // A failed query gives -1, which is below any target, so the drain's wait polls again
        // instead of ending early.
        if (!count || !*count) return -1;
        return std::get<std::int64_t>(**count);
    }
};

void BM_ReceiptDrainBesideHooks(benchmark::State& state) {
    // Shared by the runs with and without the drain, so both use the same database and worker.
    static DrainFixture fixture;
    const bool drain = state.range(0) == 1;
    std::vector<double> hook_us;
    double drain_ms = 0;
    int call = 0;
    for (auto _ : state) {
        {
            // Empties the receipts so that the wait below counts from 0, and puts the tickets in
            // review. The block frees the main lock before the drainer and the hooks start.
            auto held = db::db_lock_guard(*fixture.state->db, "bench::reset");
            bench::must_succeed(held.guard->execute_batch("DELETE FROM ticket_receipt; UPDATE task SET status = 'review' WHERE id LIKE 'D%';"));
        }
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        // The thread captures locals by reference, so it must be joined before the iteration ends.
        // It alone writes drain_ms, which is read after the join.
        std::thread drainer([&] {
            if (drain) {
                // Queues through a connection of its own, so the producer does not hold the main
                // lock that the hooks need.
                auto producer = db::Connection::open(fixture.db_file);
                if (!producer) std::abort();
                for (int t = 0; t < kDrainTickets; ++t) {
                    services::receipt::queue_receipt_build(*producer, "P", fmt::format("D{}", t),
                                                           services::receipt::ReceiptTrigger::Review);
                }
                while (fixture.receipts() < kDrainTickets) std::this_thread::sleep_for(5ms);
            } else {
                // The baseline sends hooks for a fixed 3 s, about 60 calls at one per 50 ms. Its
                // drain_ms is therefore just the length of this sleep.
                std::this_thread::sleep_for(bench::sized<std::chrono::milliseconds>(3s, 100ms));
            }
            drain_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            done = true;
        });
        while (!done) {
            // The body is built before the clock is read, so the JSON work stays out of the
            // latency.
            const std::string body = fixture.hook_body(call++);
            const auto sent = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(fixture.state->hook_intake->record_tool_call(body, false));
            hook_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
            // Paced from start to start: a 3 ms call is followed by 47 ms of sleep. A call longer
            // than the interval is followed at once by the next, with no burst to catch up,
            // because sent is taken anew each time.
            std::this_thread::sleep_until(sent + kHookInterval);
        }
        drainer.join();
    }
    // The drain's length is that of the last iteration, while the percentiles cover the calls of
    // all iterations together. With about 120 calls in the baseline, p99 rests on the slowest one
    // or two.
    state.counters["drain_ms"] = drain_ms;
    state.counters["hook_calls"] = static_cast<double>(hook_us.size());
    state.counters["hook_p50_us"] = percentile(hook_us, 0.50);
    state.counters["hook_p99_us"] = percentile(hook_us, 0.99);
    state.counters["hook_max_us"] = percentile(hook_us, 1.0);
}
// Wall time is used because the measuring thread mostly sleeps between calls and its CPU time
// would say little.
BENCHMARK(BM_ReceiptDrainBesideHooks)
    ->ArgName("drain")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kestrune::bench::iterations(2))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
