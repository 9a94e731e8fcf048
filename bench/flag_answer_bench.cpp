// The flags sheet of one ticket, on a receipt of 2,000 own files in 100 folders whose judgement
// flags 200 (two per folder, so 100 flag items), each file changed once by an agent:
//   BM_FlagsView         the view the page loads (and every answer redraws): p50/p99 of one call
//                        under the main database lock, as the route runs it; `claims_p50_ms` is
//                        the share of building the judged receipt's claims once (the flag items
//                        stand on them), for telling the view's own cost from the claim build's.
//   BM_FlagAnswerMove    an item answer moving 5 flagged files with 100 agent changes each (500
//                        change-event rows) to another ticket: item lookup, claim label with its
//                        evidence, flag action, reattribution, implied-verdict check — all under
//                        one hold of the lock, so the call's time is the hold. p50/p99/max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/support/temp_folder.hpp"
#include "api/handlers/flag_actions.hpp"
#include "api/records/task_flags_form.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/receipt/claims_attention.hpp"
#include "services/receipt/flag_answer_steps.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;

// With the first sizes the sheet has 100 × 20 = 2,000 files, 100 × 2 of them flagged; with the
// second, 4 × 3 = 12 files and 8 flagged. Files per folder must stay above the flagged count, or
// the sheet loses its unflagged files.
const int kFolders = kestrune::bench::sized(100, 4);
const int kFilesPerFolder = kestrune::bench::sized(20, 3);
constexpr int kFlaggedPerFolder = 2;
// Not scaled, so the move covers five files at either size: 5 × 100 = 500 change rows, or 5 × 3 =
// 15.
const int kMovedFiles = 5;
const int kChangesPerMovedFile = kestrune::bench::sized(100, 3);
// Samples taken inside a single benchmark iteration; must be at least 1, since the claims median
// is indexed without an empty check.
const int kRuns = kestrune::bench::sized(100, 3);
constexpr const char* kHolder = "bench::flag_answer";

// `file_of(3, 1)` gives `d3/f1.rs`. The paths hold no quote character, which lets the fill splice
// them into SQL literals and JSON unescaped.
std::string file_of(int folder, int file) { return "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".rs"; }

// Stops the whole run on a failed batch, because timings over a half-filled sheet would mean
// nothing.
void run_or_abort(Connection& conn, const std::string& sql) {
    if (!conn.execute_batch(sql)) std::abort();
}

// A temporary database with one judged receipt 'R' on ticket 'T', and ticket 'U' as the place a
// move can go. `dir` is declared before `db`, so on destruction `db` goes first, while the folder
// object still exists.
struct Sheet {
    kestrune::testing::TempFolder dir{"bench-flags"};
    std::shared_ptr<kestrune::db::DbMutex> db;

    // `for_move`: one folder of five flagged files carrying the changes a move answer moves;
    // otherwise the full sheet.
    explicit Sheet(bool for_move) {
        auto conn = Connection::open(dir / "kestrune.db");
        if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
        // The batch opens a transaction here and commits it at the end of the receipt insert, so
        // the thousands of rows share one commit.
        std::string sql =
            "BEGIN; INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name, status, spec, created_at) VALUES "
            "('T', 'ph1', 'Ticket', 'review', 'spec', '2026-03-01T10:00:00.000Z'),"
            "('U', 'ph1', 'Other', 'in_progress', 'spec', '2026-03-01T10:00:00.000Z');";
        nlohmann::json this_ticket = nlohmann::json::array();
        nlohmann::json files = nlohmann::json::object();
        const int folders = for_move ? 1 : kFolders;
        const int per_folder = for_move ? kMovedFiles : kFilesPerFolder;
        const int flagged = for_move ? kMovedFiles : kFlaggedPerFolder;
        const int changes = for_move ? kChangesPerMovedFile : 1;
        for (int folder = 0; folder < folders; ++folder) {
            for (int file = 0; file < per_folder; ++file) {
                const std::string path = file_of(folder, file);
                this_ticket.push_back(path);
                // Only flagged files get a score, falling slightly within a folder (0.9, 0.899,
                // 0.898); the rest are listed in `this_ticket` but are absent from `files`.
                if (file < flagged) files[path] = 0.9 - 0.001 * file;
                for (int change = 0; change < changes; ++change) {
                    // Every event starts on ticket 'T' as an agent change; `reset_move` relies on
                    // this when it sends all rows back there.
                    sql += "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, "
                           "matched_task_id, provenance_class) VALUES ('P', '2026-03-01T11:00:00.000Z', "
                           "'file_watch', 'file_modify', '" + path + "', 'T', 'agent');";
                }
            }
        }
        const nlohmann::json sections{{"this_ticket", this_ticket}, {"vcs_count", 0},
                                      {"other", nlohmann::json::array()}, {"unverified", nlohmann::json::array()}};
        // The dumped JSON sits inside single-quoted SQL literals, which works because neither the
        // keys nor the paths contain an apostrophe. ANALYZE comes after the commit, so the
        // planner's statistics describe the filled tables.
        sql += "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
               "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, "
               "sections_json) VALUES ('R', 'T', 'P', 'review', '2026-03-02T00:00:00.000Z', 'deterministic-v1', 'h', "
               "'[]', '{}', '[]', '[]', '[]', '{}', 'review', '" + sections.dump() + "');"
               "INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at) VALUES ('R', 'off_plan', '" +
               files.dump() + "', '2026-03-02T00:00:00.000Z'); COMMIT; ANALYZE;";
        run_or_abort(*conn, sql);
        // The connection moves into the mutex once filled; from here on it is reached through
        // `lock_db`.
        db = std::make_shared<kestrune::db::DbMutex>(std::move(*conn), std::chrono::hours(1));
    }
};

// Sorts the caller's samples in place, so their run order is lost. 100 samples give index 50 for
// p50 and 99 for p99, the latter being the last one and so equal to the maximum; 3 samples give
// indexes 1 and 2. An empty vector sets no counters.
void percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
    state.counters["max_ms"] = samples.back();
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_FlagsView(benchmark::State& state) {
    Sheet sheet(false);
    std::vector<double> samples;
    std::size_t groups = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // The clock starts before the lock is taken and is read after the JSON text is built,
            // so a sample includes acquiring the lock and serializing, but not the release at the
            // end of the scope.
            const auto started = std::chrono::steady_clock::now();
            auto held = kestrune::db::lock_db(*sheet.db, kHolder);
            if (!held) std::abort();
            auto view = kestrune::api::handlers::load_flags_view(**held, "T");
            if (!view) std::abort();
            auto text = kestrune::api::records::task_flags_view_to_json(*view);
            benchmark::DoNotOptimize(text);
            groups = view->groups.size();
            samples.push_back(elapsed_ms(started));
        }
    }
    state.counters["groups"] = static_cast<double>(groups);
    // Measured after the benchmark loop and kept in a separate vector, so the claim builds add
    // neither to the reported time nor to the view's percentiles.
    std::vector<double> claims;
    for (int run = 0; run < kRuns; ++run) {
        const auto started = std::chrono::steady_clock::now();
        auto held = kestrune::db::lock_db(*sheet.db, kHolder);
        if (!held || !kestrune::services::receipt::task_attention_claims(**held, "T")) std::abort();
        claims.push_back(elapsed_ms(started));
    }
    std::sort(claims.begin(), claims.end());
    state.counters["claims_p50_ms"] = claims[claims.size() / 2];
    percentiles(state, samples);
}
// One iteration, since the body repeats the call `kRuns` times itself: the reported time is the
// sum of all runs, and the counters hold the time per call.
BENCHMARK(BM_FlagsView)->Iterations(1)->Unit(benchmark::kMillisecond);

// Puts the answered sheet back: the rows move home, the answer and its label go.
void reset_move(Connection& conn) {
    // The updates need no WHERE, as the fill puts every event on 'T'; `facts_json` returns to the
    // '[]' it was filled with. Before the first answer this changes nothing that matters.
    run_or_abort(conn,
                 "UPDATE change_event SET matched_task_id = 'T'; UPDATE write_ledger SET task_id_at_call = 'T';"
                 "DELETE FROM flag_action; DELETE FROM claim_labels; DELETE FROM receipt_verdict;"
                 "DELETE FROM pending_move; DELETE FROM policy_calibration;"
                 "UPDATE ticket_receipt SET facts_json = '[]';");
}

void BM_FlagAnswerMove(benchmark::State& state) {
    namespace receipt = kestrune::services::receipt;
    Sheet sheet(true);
    std::vector<double> samples;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            auto held = kestrune::db::lock_db(*sheet.db, kHolder);
            if (!held) std::abort();
            Connection& conn = **held;
            // Without the reset, the second run would find the rows already on 'U' and time a
            // different amount of work.
            reset_move(conn);
            // Loaded after the reset, so that the label key and hash passed below belong to the
            // item as it now stands.
            auto view = kestrune::api::handlers::load_flags_view(conn, "T");
            if (!view || view->groups.empty()) std::abort();
            auto found = kestrune::db::queries::find_receipt(conn, "R");
            auto task = kestrune::db::queries::get_task_row(conn, "T");
            // `found` needs two checks: that the query succeeded, then that it returned a receipt.
            if (!found || !*found || !task) std::abort();
            receipt::FlagAnswerContext context;
            context.receipt = **found;
            context.task = *task;
            context.now = "2026-03-03T00:00:00.000Z";
            context.action = kestrune::db::queries::FlagActionKind::MoveExisting;
            context.ms_to_tap = 1500;
            context.label_key = view->groups[0].label_key;
            context.hash = view->groups[0].hash;
            context.to_task_id = "U";
            // Started only after the lock, reset and lookups, so the sample covers
            // `answer_flag_item` alone.
            const auto started = std::chrono::steady_clock::now();
            auto outcome = receipt::answer_flag_item(conn, context);
            samples.push_back(elapsed_ms(started));
            // Any outcome other than `Answered` aborts, so a quick refusal can't pass for a fast
            // move.
            if (!outcome || outcome->kind != receipt::FlagAnswerOutcome::Kind::Answered) std::abort();
        }
    }
    percentiles(state, samples);
}
// The iteration time here also includes the resets and view loads; only the percentile counters
// isolate the answer.
BENCHMARK(BM_FlagAnswerMove)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
