// A project's history page, as the history route serves it (stamping, then the page).
//   BM_HistoryFirstRequestAfterUnstamped   the first request after 100 000 unstamped events: 7 in 10
//                                          of live tasks, 3 in 10 of comments whose task is gone,
//                                          traced through the history (the task's delete value
//                                          names a live phase); the stamps are cleared between runs
//   BM_HistorySteadyPage                   a request when everything is stamped: the stamping finds
//                                          nothing, then one page of 50 (events and full scans)
// Counter: `longest_hold_ms` (the longest hold of the main lock, from the lock's own records).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "lock_hold_db.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/schema/version_schema.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/history/project_history_page.hpp"
#include "services/history/spec_event_stamping.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using HistoryVersionDb = services::history::VersionDb;

// No event is inserted with a project_id, so all of them start unstamped. At 100,000 events,
// 70,000 are task updates and 30,000 are comments.
const int kEvents = bench::sized(100'000, 2'000);
constexpr int kTasks = 2'000;
// Gone tasks have no row in the main database, only a delete event in the version database.
// kEvents picks them by `e % kGoneTasks`, and as 500 is a multiple of 10, only numbers ending in
// 0, 1 or 2 get comments: 150 of the 500.
constexpr int kGoneTasks = 500;
constexpr int kScans = 200;

// A scan's findings as a check stores them: one of each severity, with their evidence.
std::string scan_entries() {
    using namespace services::drift;
    return serialize_drift_entries(
        {DriftEntry{DriftKind::Constraint, DriftSeverity::High, "No unsafe: matched in src/a.rs:2",
                    {FileLineEvidence{"src/a.rs", 2}}, "constraints[0]"},
         DriftEntry{DriftKind::Scope, DriftSeverity::Medium, "src/gen/x.ts is outside the scope",
                    {FileEvidence{"src/gen/x.ts"}}, "non_goals[1]"},
         DriftEntry{DriftKind::TechStack, DriftSeverity::Low, "react differs from the plan",
                    {DependencyVersionEvidence{"react", "18", "17"}}, std::nullopt}});
}

// Two databases filled once: live tasks and scans in the main one, the events in the version one.
// `dir` comes first because the initializer of `main` uses it, and it is destroyed last, after
// both databases.
struct HistoryBenchDbs {
    testing::TempFolder dir{"bench-history"};
    std::shared_ptr<db::DbMutex> main = bench::open_lock_hold_db(dir / "kestrune.db");
    std::unique_ptr<HistoryVersionDb> version;

    HistoryBenchDbs() {
        auto conn = db::Connection::open(dir / "kestrune.version.db");
        if (!conn || !db::schema::migrate_version_db(*conn)) std::abort();
        version = std::make_unique<HistoryVersionDb>(std::make_unique<db::Connection>(std::move(*conn)));
        std::string main_sql = "BEGIN; INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'p', 0);";
        for (int t = 0; t < kTasks; ++t) {
            main_sql += fmt::format("INSERT INTO task (id, phase_id, name) VALUES ('t{}', 'ph', 'task');", t);
        }
        // The JSON is placed in a quoted SQL literal as it is, so the texts in scan_entries() must
        // not contain an apostrophe.
        const std::string entries = scan_entries();
        // Scan s is generated at minute s of the day, so each has its own time: scan 199 is at
        // 03:19. The hour field holds up to 1,439. The padded ids sort as text in the same order.
        for (int s = 0; s < kScans; ++s) {
            main_sql += fmt::format(
                "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage) "
                "VALUES ('r{:04}', 'P', '2026-01-01T{:02}:{:02}:00+01:00', 'full_scan', '{}', '[]', '{{}}');",
                s, s / 60, s % 60, entries);
        }
        main_sql += "COMMIT;";
        {
            // This scope releases the main lock before the version database is filled.
            auto held = db::db_lock_guard(*main, "bench::seed");
            if (!held.guard->execute_batch(main_sql)) std::abort();
        }
        std::string version_sql = "BEGIN;";
        // The old value names phase `ph`, which exists in the main database. That is the link from
        // a comment on a gone task back to project P.
        for (int g = 0; g < kGoneTasks; ++g) {
            version_sql += fmt::format(
                "INSERT INTO spec_event (entity_type, entity_id, event_type, old_value, actor) VALUES "
                "('task', 'gone{}', 'delete', '{{\"id\":\"gone{}\",\"phase_id\":\"ph\"}}', 'user');",
                g, g);
        }
        for (int e = 0; e < kEvents; ++e) {
            // Of each ten events, e = 0 to 2 are comments on gone tasks and 3 to 9 are updates of
            // live ones. Comment ids repeat every 5,000 events, a multiple of kGoneTasks, so a
            // comment names the same task each time: c1001 is on gone1 throughout.
            const bool gone = e % 10 < 3;
            version_sql += gone ? fmt::format(
                                      "INSERT INTO spec_event (entity_type, entity_id, event_type, new_value, actor) "
                                      "VALUES ('task_comment', 'c{}', 'create', '{{\"task_id\":\"gone{}\"}}', 'agent');",
                                      e % 5'000, e % kGoneTasks)
                                : fmt::format(
                                      "INSERT INTO spec_event (entity_type, entity_id, event_type, field_changed, "
                                      "actor) VALUES ('task', 't{}', 'update', 'status', 'user');",
                                      e % kTasks);
        }
        version_sql += "COMMIT;";
        auto conn_guard = version->lock();
        if (!(**conn_guard)->execute_batch(version_sql)) std::abort();
    }

    // The cursor rows go together with the stamps, so the next stamping finds nothing left over
    // from an earlier iteration.
    void clear_stamps() {
        auto conn = version->lock();
        if (!(**conn)->execute_batch("UPDATE spec_event SET project_id = NULL; DELETE FROM spec_event_stamp_cursor;")) {
            std::abort();
        }
    }

    // Stamping runs before the page is built, so the page sees the project ids it has just filled
    // in. An empty page counts as a failure, which keeps a run from timing an answer without
    // items.
    bool request(const services::history::PageRequest& page) {
        if (!services::history::stamp_missing_projects(*main, *version)) return false;
        auto built = services::history::build_history_page(*main, *version, page);
        return built && !built->items.empty();
    }
};

// Built on the first call and shared by both benchmarks. Each calls it before its loop, so the
// fill is not timed.
HistoryBenchDbs& history_dbs() {
    static HistoryBenchDbs made;
    return made;
}

const services::history::PageRequest kFirstPage{"P", std::nullopt, 50, true};

void BM_HistoryFirstRequestAfterUnstamped(benchmark::State& state) {
    HistoryBenchDbs& d = history_dbs();
    // Starts after the databases are built, so the long hold of the seeding is not among its
    // records.
    logging::Capture capture;
    for (auto _ : state) {
        // Clearing rewrites every event row; the pause keeps that out of the reported time.
        state.PauseTiming();
        d.clear_stamps();
        state.ResumeTiming();
        if (!d.request(kFirstPage)) state.SkipWithError("history request failed");
    }
    state.counters["longest_hold_ms"] = bench::longest_hold_ms(capture);
    state.counters["events"] = kEvents;
}
BENCHMARK(BM_HistoryFirstRequestAfterUnstamped)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

void BM_HistorySteadyPage(benchmark::State& state) {
    HistoryBenchDbs& d = history_dbs();
    // Stamps whatever is still unstamped, so this benchmark does not depend on the other having
    // run first, and the loop's stamping has nothing left to do.
    if (!d.request(kFirstPage)) state.SkipWithError("history request failed");
    // The page that follows the first one: a cursor into the middle of the merged order.
    auto first = services::history::build_history_page(*d.main, *d.version, kFirstPage);
    // Without a next cursor the whole history fitted on one page, and there is no second page to
    // measure.
    if (!first || !first->next_cursor) return state.SkipWithError("no second page");
    services::history::PageRequest second = kFirstPage;
    second.cursor = services::history::decode_history_cursor(*first->next_cursor);
    // Created after the first request, so the holds of its stamping stay out of the counter. The
    // loop then asks for the same second page each time; the cursor does not advance.
    logging::Capture capture;
    for (auto _ : state) {
        if (!d.request(second)) state.SkipWithError("history request failed");
    }
    state.counters["longest_hold_ms"] = bench::longest_hold_ms(capture);
}
BENCHMARK(BM_HistorySteadyPage)->Unit(benchmark::kMicrosecond);

}  // namespace
