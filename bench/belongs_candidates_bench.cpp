// The tickets offered for a claim's files in a project of 5,000 tickets, each with a newest receipt
// of ten own files (every tenth one holds one of the claim's two flagged files), and 200 waiting
// same-content proposals. One call reads every newest receipt's sections under the lock.
//   BM_BelongsCandidates   siblings and a name search, the whole call under one lock hold
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/receipt/attention_check.hpp"
#include "services/receipt/belongs_candidates.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::db::DbMutex;

// Returns one SQL script that fills a migrated database for project P. Ticket numbers 1 to `tasks`
// go into a temporary table that the later inserts select from, so each row's content follows from
// its number. With 5,000 tickets, 100 have `logging` in their name, 1,250 are done and 500 list
// `src/a.rs` as their own. Ticket T is the one asked about: its check flags `src/a.rs` and
// `src/b.rs`, and at most the first 200 tickets get a waiting proposal from it.
std::string fill_sql(std::int64_t tasks) {
    // The text passes through fmt, so `{0}` becomes the ticket count and doubled braces come out
    // single; a literal JSON brace must stay doubled. One transaction covers the inserts into the
    // project's tables.
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
    INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {0}) SELECT v FROM k;
    INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', 'g');
    INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);
    INSERT INTO task (id, phase_id, name, status, created_at)
        SELECT 't' || value, 'PH', 'Ticket ' || value || CASE value % 50 WHEN 0 THEN ' logging' ELSE '' END,
               CASE value % 4 WHEN 0 THEN 'done' ELSE 'review' END, '2026-01-01T00:00:00.000Z' FROM seq;
    INSERT INTO task (id, phase_id, name, status, created_at)
        VALUES ('T', 'PH', 'The ticket', 'review', '2026-01-01T00:00:00.000Z');
    INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
        explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)
        SELECT 'r' || value, 't' || value, 'P', 'review', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-02-01', '+' || value || ' seconds'),
               'j', 'h', '[]', '{{}}', '[]', '[]', '[]', '{{}}', 'review',
               json_object('this_ticket', json_array(
                   CASE value % 10 WHEN 0 THEN 'src/a.rs' ELSE 'src/x' || value || '.rs' END,
                   'lib/' || value || '/b.rs', 'lib/' || value || '/c.rs', 'lib/' || value || '/d.rs',
                   'lib/' || value || '/e.rs', 'lib/' || value || '/f.rs', 'lib/' || value || '/g.rs',
                   'lib/' || value || '/h.rs', 'lib/' || value || '/i.rs', 'lib/' || value || '/j.rs'),
                   'vcs_count', 0, 'other', json_array(), 'unverified', json_array())
        FROM seq;
    INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
        explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)
        VALUES ('RT', 'T', 'P', 'review', '2026-03-01T00:00:00.000Z', 'j', 'h', '[]', '{{}}', '[]', '[]', '[]', '{{}}',
                'review', '{{"this_ticket":["src/a.rs","src/b.rs"],"vcs_count":0,"other":[],"unverified":[]}}');
    INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at)
        VALUES ('RT', 'off_plan', '{{"src/a.rs":0.9,"src/b.rs":0.7}}', '2026-03-02T00:00:00.000Z');
    INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, source, created_at)
        SELECT 'm' || value, 'P', 'RT', 'src/a.rs', 'T', 't' || value, 'b', 'same_blob', '2026-03-01T00:00:00.000Z'
        FROM seq WHERE value <= 200;
    COMMIT;
    DROP TABLE temp.seq;
)sql", tasks);
}

// Builds the database for a size on first use and returns the same one afterwards, because the
// library may call a benchmark function several times while it settles the iteration count. A
// failure ends the program, so an empty slot is never returned.
std::shared_ptr<DbMutex> project_db(std::int64_t tasks) {
    // Constructed before the map and so destroyed after it, which lets the map drop its databases
    // first.
    static const kestrune::testing::TempFolder dir("bench-belongs");
    static std::map<std::int64_t, std::shared_ptr<DbMutex>> made;
    auto& slot = made[tasks];
    if (slot) return slot;
    auto conn = Connection::open(dir / fmt::format("kestrune-{}.db", tasks));
    if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
    if (auto filled = conn->execute_batch(fill_sql(tasks)); !filled) {
        fmt::print(stderr, "fill: {}\n", filled.error().to_string());
        std::abort();
    }
    slot = std::make_shared<DbMutex>(std::move(*conn));
    return slot;
}

// Finds the hash of T's first claim untimed, then times the lookup together with taking the lock.
void BM_BelongsCandidates(benchmark::State& state) {
    const auto db = project_db(state.range(0));
    std::string hash;
    {
        // This hold ends with the block, before the loop locks the same mutex.
        auto held = kestrune::db::lock_db(*db, "bench::claim_hash");
        auto view = kestrune::services::receipt::task_claims_view(**held, "T");
        if (!view || view->claims.empty()) {
            state.SkipWithError("no claim to place");
            return;
        }
        hash = view->claims.front().hash;
    }
    // Occurs in the name of every fiftieth ticket, so the search has something to find.
    const std::optional<std::string> q = "logging";
    for (auto _ : state) {
        auto held = kestrune::db::lock_db(*db, "bench::belongs_candidates");
        auto found = kestrune::services::receipt::belongs_candidates(**held, "T", hash, q);
        // Rejects an error, an absent answer and an answer without siblings, since an empty result
        // would not time the intended work.
        if (!found || !*found || (*found)->siblings.empty()) state.SkipWithError("no candidates");
        benchmark::DoNotOptimize(found);
    }
}
// At 50 tickets the data still has one `logging` name (ticket 50) and five tickets listing
// `src/a.rs`.
BENCHMARK(BM_BelongsCandidates)
    ->Arg(kestrune::bench::sized<std::int64_t>(5000, 50))
    ->Unit(benchmark::kMillisecond);

}  // namespace
