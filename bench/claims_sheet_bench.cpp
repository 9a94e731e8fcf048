// The claims sheet of a ticket, as the page asks for it (GET /tasks/:task_id/claims through the
// real router, below the socket): the newest receipt owns 2,000 files in 40 folders, its finished
// judgement check flags 200 of them, every file has an agent change event of the ticket, the
// receipt has a policy decision with a justification per flagged file, and the project holds 500
// earlier labels for the attention check to read. Each request builds the 40 claims (two
// provenance counts and up to two label lookups each), reads the labels and the bucket, and
// writes the answer. p50/p99 per request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/local_token.hpp"
#include "api/request.hpp"
#include "api/routes.hpp"
#include "api/ui_capability.hpp"
#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "../tests/support/temp_folder.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

// The smaller size still gives each of the 40 folders one file, so both sizes produce 40 claims.
// With 40 files, i / kFolders is 0 throughout and every file is flagged.
const int kFiles = bench::sized(2000, 40);
// Counted in rounds over the folders, not in single files: 2,000 files make 50 rounds, and rounds
// 0, 10, 20, 30 and 40 are flagged, 40 files each.
const int kFlaggedEvery = 10;  // 200 flagged of 2,000
const int kFolders = 40;
const int kLabels = bench::sized(500, 10);
const int kRequests = bench::sized(200, 2);

// Builds one script for the whole project. The receipt's sections, the check's scores and the
// justifications share the path strings made in the loop; the change events rebuild the same paths
// in SQL.
std::string seed_sql() {
    nlohmann::json this_ticket = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::object();
    nlohmann::json justified = nlohmann::json::object();
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = fmt::format("mod{}/file{}.rs", i % kFolders, i);
        this_ticket.push_back(path);
        // Every tenth round over the folders is flagged: five files in each folder.
        const bool flagged = (i / kFolders) % kFlaggedEvery == 0;
        // Flagged rounds start at multiples of 400, so i % 50 runs from 0 to 39 there and the
        // scores from 0.50 to 0.89; the other files all get 0.1.
        files[path] = flagged ? 0.5 + static_cast<double>(i % 50) / 100.0 : 0.1;
        if (flagged) justified[path] = {{"answer", "criterion"}, {"criterion", "AC 1"}};
    }
    const nlohmann::json sections{{"this_ticket", this_ticket}, {"vcs_count", 0},
                                  {"other", nlohmann::json::array()}, {"unverified", nlohmann::json::array()}};
    const nlohmann::json justification{{"justification", {{"files", justified}}}};
    // The three dumps fill the single-brace placeholders in order: sections_json, files_json,
    // justification_json. Doubled braces come out as a literal empty object. The JSON sits inside
    // single-quoted SQL text, so an apostrophe in a path or answer would end the literal early.
    // Parent rows come before the rows that name them.
    std::string sql = fmt::format(
        "BEGIN;"
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph', 'P', 'one', 1, 'active');"
        "INSERT INTO task (id, phase_id, name, status, created_at) VALUES ('T', 'ph', 'Ticket', 'review', "
        "'2030-01-01T00:00:00.000Z'), ('U', 'ph', 'Other', 'done', '2030-01-01T00:00:00.000Z');"
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "VALUES ('R', 'T', 'P', 'review', '2030-01-02T00:00:00.000Z', 'deterministic-v1', 'h', '[]', '{{}}', '[]', "
        "'[]', '[]', '{{}}', 'review', '{}');"
        "INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at) VALUES ('R', 'off_plan', '{}', "
        "'2030-01-02T00:01:00.000Z');"
        "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, "
        "justification_json) VALUES ('R', 'P', 0.3, 'annotate', '2029-12-31T00:00:00.000Z', "
        "'2030-01-02T00:01:00.000Z', '{}');",
        sections.dump(), files.dump(), justification.dump());
    // The path expression must stay equal to the one in the loop above, or the events would belong
    // to no file of the receipt. File i gets its event i + 1 seconds into 2030-01-01, the last of
    // 2,000 at 00:33:20, after the ticket's creation and before the receipt is built.
    sql += fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {0} - 1) "
        "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, matched_task_id, "
        "provenance_class) SELECT 'P', strftime('%Y-%m-%dT%H:%M:%fZ', '2030-01-01', '+' || (i + 1) || ' seconds'), "
        "'file_watch', 'file_modify', 'mod' || (i % {1}) || '/file' || i || '.rs', 'T', "
        "CASE i % 3 WHEN 0 THEN 'agent_shell' ELSE 'agent' END FROM k;",
        kFiles, kFolders);
    // The labels belong to the other ticket U but to the same project, and all are dated before
    // the receipt. They alternate between the two answers, with tap times from 900 to 1,399 ms at
    // full size.
    sql += fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {0} - 1) "
        "INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, ms_to_tap, provenance_class, "
        "created_at, source) SELECT 'earlier' || i, 'P', 'U', '[]', CASE i % 2 WHEN 0 THEN 'expected' ELSE 'not_mine' "
        "END, 900 + i, 'agent', strftime('%Y-%m-%dT%H:%M:%fZ', '2029-12-01', '+' || i || ' seconds'), 'sheet' FROM k;",
        kLabels);
    return sql + "COMMIT;";
}

void BM_ClaimsSheetOf2000FilesWith200Flagged(benchmark::State& state) {
    testing::TempFolder dir("bench-claims-sheet");
    auto conn = db::Connection::open(dir / "kestrune.db");
    if (!conn || !db::schema::migrate_main_db(*conn)) return state.SkipWithError("migration failed");
    // Seeding runs on the bare connection, before it is moved into the mutex below.
    if (auto seeded = conn->execute_batch(seed_sql()); !seeded) return state.SkipWithError(seeded.error().to_string().c_str());

    auto app = std::make_shared<app::AppState>();
    app->local_api_token = std::string(64, 'a');
    app->ui_capability = std::string(64, 'c');
    app->db = std::make_shared<db::DbMutex>(std::move(*conn));
    app::attach_services(*app);
    const api::Router router = api::build_router(app);

    std::vector<double> samples;
    samples.reserve(kRequests);
    // The single iteration holds all the requests, so the time the library reports is their total
    // with set-up and checks; the per-request figures are the counters.
    for (auto _ : state) {
        for (int run = 0; run < kRequests; ++run) {
            api::Request request;
            request.http.method = "GET";
            request.http.target = "/api/v1/internal/tasks/T/claims";
            request.http.path = request.http.target;
            request.http.headers.add(std::string(api::kLocalTokenHeader), app->local_api_token);
            request.http.headers.add(std::string(api::kUiCapabilityHeader), app->ui_capability);
            // The clock starts once the request is built and stops before the answer is checked,
            // so a sample covers the router call alone.
            const auto start = std::chrono::steady_clock::now();
            api::Outcome outcome = router.handle(request);
            samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            const auto* response = std::get_if<api::Response>(&outcome);
            if (!response || response->status() != 200) return state.SkipWithError("the claims sheet did not answer 200");
            // Folder mod9 exists at both sizes, through file 9 at least. One look at the first
            // body shows that claims were built, not just a 200 with an empty sheet.
            if (run == 0 && response->http.body.find("\"group\":\"mod9/\"") == std::string::npos) {
                return state.SkipWithError("the claims sheet lacks its claims");
            }
        }
    }
    std::sort(samples.begin(), samples.end());
    // With 200 samples this reads index 100, and p99 reads index 198, the second slowest. With 2
    // samples both read index 1, the maximum.
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
    state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_ClaimsSheetOf2000FilesWith200Flagged)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
