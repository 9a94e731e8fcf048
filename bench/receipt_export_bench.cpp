// The receipt export of a large project: 1,000 tickets with 5,000 receipts (five versions each),
// a quarter of the newest judged and a fifth ruled, and what the weekly decision metrics read: a
// policy decision and a claim label per ticket, 5,000 write-ledger rows and 2,000 commit events. One iteration is one export as the route does
// it after the root check: every read in one hold, then the document built, serialised and written
// atomically (the export with packets, into a temporary data folder). Reported: the mean,
// `hold_ms` (the longest lock hold, the weekly decision metrics included), `file_bytes`, and `peak_rss_mb` (the process's peak resident
// size, an upper bound of what the export needs).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/board/export_assembly.hpp"
#include "services/board/export_files.hpp"
#include "services/board/export_rows.hpp"
#include "services/board/metrics_ddr.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

// The smoke size of 5 is the smallest that still gives a judged receipt (ticket 4) and a ruled one
// (ticket 5).
const std::int64_t kTickets = bench::sized<std::int64_t>(1'000, 5);
// The version number becomes the last digit of the hour in built_at: version 1 is built at 11:xx
// and version 5 at 15:xx, before the check at 16:00 and the verdict at 17:00. Above 5 that order
// breaks, and from 10 on the time is malformed.
constexpr std::int64_t kVersions = 5;

// Ends the process on a failed seeding step, so that no export of a half-filled database is timed.
void require(const Result<void>& done) {
    if (!done) {
        fmt::print(stderr, "{}\n", done.error().to_string());
        std::abort();
    }
}

// Which rows a ticket gets follows from its number. Of 1,000 tickets, 250 have a judged newest
// receipt (i % 4), 200 a ruled one (i % 5) and 50 both. Policy rungs split by i % 10 into 100
// bypass alerts, 100 alerts and 800 annotations, and the claim labels of those same first two
// groups point to the interrupting receipt. The first of each ticket's five ledger rows has no
// task, and its two commit events differ in provenance class.
std::string export_rows(std::int64_t tickets) {
    // Both numbers are filled in by fmt, so braces meant for JSON are doubled. The version is
    // placed inside SQLite's printf pattern: 'r%d_{1}' turns into 'r%d_5', which gives r7_5, the
    // newest receipt of ticket 7. Adding 1 + i % 28 as the day keeps every date valid and spreads
    // the decisions over four weeks.
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO task (id, phase_id, name, status, created_at) SELECT 't' || i, 'PH', 'Ticket ' || i, 'review', "
        "'2026-03-01T09:00:00.000Z' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < {1}) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "SELECT printf('r%d_%d', i, n), 't' || i, 'P', 'review', printf('2026-03-02T1%d:%02d:00.000Z', n, i % 60), "
        "'deterministic-v1', printf('h%d_%d', i, n), printf('[\"src/t%d/a.rs\",\"docs/t%d.md\"]', i, i), "
        "printf('[\"docs/t%d.md\"]', i), printf('[\"src/t%d/a.rs\"]', i), '[]', '[]', "
        "'{{\"sessions\":1,\"touches\":0,\"change_events\":2,\"commits\":0,\"claims\":false}}', "
        "CASE WHEN i % 2 = 0 THEN 'review' ELSE 'clean' END, "
        "printf('{{\"this_ticket\":[\"src/t%d/a.rs\",\"docs/t%d.md\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}}', i, i) "
        "FROM k, v;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_zerk_check (receipt_id, verdict, confidence, p_off_plan, files_json, model, credits, "
        "checked_at) SELECT printf('r%d_{1}', i), 'off_plan', 0.8, 0.6, printf('{{\"src/t%d/a.rs\":0.7}}', i), "
        "'judge-m', 0.0125, '2026-03-02T16:00:00.000Z' FROM k WHERE i % 4 = 0;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) "
        "SELECT 'v' || i, printf('r%d_{1}', i), 'on_plan', '2026-03-02T17:00:00.000Z' FROM k WHERE i % 5 = 0;"
        // The weekly decision metrics' inputs.
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, justification_json) "
        "SELECT printf('r%d_{1}', i), 'P', 0.5, CASE i % 10 WHEN 0 THEN 'bypass_alert' WHEN 1 THEN 'alert' "
        "ELSE 'annotate' END, printf('2026-03-%02dT10:00:00.000Z', 1 + i % 28), "
        "printf('2026-03-%02dT10:00:00.000Z', 1 + i % 28), "
        "CASE WHEN i % 3 = 0 THEN '{{}}' ELSE '{{\"rules_version\":8}}' END FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, provenance_class, created_at, "
        "source, interrupt_receipt_id) SELECT 'c' || i, 'P', 't' || i, '[]', "
        "CASE WHEN i % 4 = 0 THEN 'expected' ELSE 'not_expected' END, 'agent', "
        "printf('2026-03-03T%02d:%02d:00.000Z', i / 60 % 24, i % 60), "
        "CASE i % 3 WHEN 0 THEN 'sheet' WHEN 1 THEN 'verdict' ELSE NULL END, "
        "CASE WHEN i % 10 < 2 THEN printf('r%d_{1}', i) ELSE NULL END FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < {1}) "
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, worktree_root, tool, path, kind, ts) "
        "SELECT printf('w%d_%d', i, n), 'P', 's', CASE WHEN n = 1 THEN NULL ELSE 't' || i END, '/w/' || (i % 20), "
        "'Edit', printf('src/t%d/a.rs', i), 'file', '2026-03-02T10:00:00.000Z' FROM k, v;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < 2) "
        "INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class) "
        "SELECT printf('e%d_%d', i, n), 'P', 'git_commit', 'file_modify', printf('src/t%d/a.rs', i), "
        "CASE WHEN n = 1 THEN 'agent' ELSE 'trailer' END FROM k, v;",
        tickets, kVersions);
}

double peak_rss_mb() {
    // The figure is a high-water mark for the whole process and never falls, so it includes the
    // seeding and whatever ran earlier.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ReceiptExport(benchmark::State& state) {
    // Declared before db, so the database closes before its folder goes. The exports are written
    // into this same folder.
    testing::TempFolder folder{"receipt-export-bench"};
    std::unique_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        // One transaction around the whole seed, so that SQLite does not commit each statement on
        // its own.
        require(conn->execute_batch("BEGIN;"));
        require(conn->execute_batch(export_rows(kTickets)));
        require(conn->execute_batch("COMMIT;"));
        db = std::make_unique<db::DbMutex>(std::move(*conn));
    }
    double hold_ms = 0;
    std::uintmax_t bytes = 0;
    std::size_t receipts = 0;
    for (auto _ : state) {
        // Taken before the lock is requested, so hold_ms also includes getting the lock. Nothing
        // else uses this database here, so that part should be small.
        const auto start = std::chrono::steady_clock::now();
        Result<std::vector<services::board::ExportRow>> rows;
        // Declared empty outside the block so that the reads can fill them under the lock and the
        // results outlive it.
        std::optional<Result<std::vector<services::board::LabelEvidenceEntry>>> evidence;
        std::optional<Result<services::board::DdrMetrics>> ddr;
        // One clock reading serves both the weekly metrics and the document, so the two agree on
        // the current time.
        const auto now = std::chrono::system_clock::now();
        {
            // The three reads share one hold and so see one state of the database. The guard ends
            // with the block: building, serialising and writing the document happen without the
            // lock, and moving them inside would lengthen the hold.
            auto held = db::lock_db(*db, "bench::receipt_export");
            if (!held) std::abort();
            evidence = services::board::load_label_evidence(**held, "P");
            rows = services::board::load_export_rows(**held, "P");
            ddr = services::board::compute_ddr_metrics(**held, "P", now);
        }
        // Keeps the longest hold of all iterations, not the mean.
        hold_ms = std::max(hold_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The results are checked only after the lock is released. The inner dereference opens the
        // optional, which was filled in the block above, and the negation then tests the read
        // itself.
        if (!rows || !*evidence || !*ddr) {
            state.SkipWithError("export reads failed");
            return;
        }
        auto document = services::board::build_export_document("P", *rows, now);
        document.ddr = services::board::ddr_metrics_json(**ddr);
        // Moved, not copied, which is fine because evidence is made anew in each iteration and not
        // read again.
        document.label_evidence = std::move(**evidence);
        receipts = document.receipts.size();
        auto written = services::board::write_packet_export(folder.path(), "P", document);
        if (!written) {
            state.SkipWithError(written.error().display().c_str());
            return;
        }
        // Takes the size from the path the export returned. This count and the receipt count are
        // overwritten each time, so the counters show the last export.
        bytes = std::filesystem::file_size(*written);
    }
    state.counters["receipts"] = static_cast<double>(receipts);
    state.counters["hold_ms"] = hold_ms;
    state.counters["file_bytes"] = static_cast<double>(bytes);
    // Read after the loop, so the peak covers all the exports.
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

BENCHMARK(BM_ReceiptExport)->Iterations(kestrune::bench::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace
