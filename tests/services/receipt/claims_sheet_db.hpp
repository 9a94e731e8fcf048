// A migrated main database for the claims-sheet tests: project P (phase ph1, task T in review,
// created at kT), project Q, and writers of the rows a claims sheet is built from: receipts with
// their own paths, judgement checks, policy decisions, change events and labels.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt::claims_fixture {

// Creates a migrated database in a temporary folder and fills it with plain SQL, so a test can
// store just the row states it needs. The constructor adds the projects, the phases and task T,
// which the writers' default arguments refer to; tests then write a receipt before the check or
// decision that names it. Every write goes through exec or run, which throw on failure, so a bad
// seed stops the test instead of leaving it to judge partial data. Times are texts of one fixed
// UTC format, whose alphabetical order is also their order in time.
inline constexpr std::string_view kT = "2026-03-01T10:00:00.000Z";

class ClaimsSheetDb {
public:
    ClaimsSheetDb() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', ''), ('Q', 'Other', '');"
             "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active'),"
             " ('phQ', 'Q', 'Q phase', 1, 'active');");
        // Has to follow the batch above, since the task is placed in phase ph1.
        task("T", "review");
    }

    db::Connection& conn() { return conn_; }

    // Takes several statements in one text but binds no values; rows that depend on arguments go
    // through run.
    void exec(std::string_view sql) {
        if (auto done = conn_.execute_batch(sql); !done) throw std::runtime_error("seed: " + done.error().to_string());
    }
    // Binds the arguments to ?1, ?2 and so on in the order given, so quotes and backslashes in
    // paths need no escaping.
    template <typename... Args>
    void run(std::string_view sql, Args&&... args) {
        if (auto done = conn_.execute(sql, std::forward<Args>(args)...); !done) {
            throw std::runtime_error("seed: " + done.error().to_string());
        }
    }
    std::vector<std::string> rows(const std::string& sql) { return kestrune::testing::query_rows(conn_, sql); }

    // Each task is created at kT, so an event falls before its ticket only when the event's own
    // time is earlier.
    void task(const std::string& id, const std::string& status, const std::string& phase = "ph1") {
        run("INSERT INTO task (id, phase_id, name, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", id, phase,
            "Ticket " + id, status, std::string(kT));
    }
    // A receipt of `task` built at `built_at` whose own paths are `this_ticket`.
    void receipt(const std::string& id, const std::string& task, const std::string& built_at,
                 const std::vector<std::string>& this_ticket, const std::string& project = "P") {
        // Every inner pair starts with a string, so nlohmann builds an object here, not an array
        // of arrays. Paths are stored as given, backslashes included.
        const nlohmann::json sections{
            {"this_ticket", this_ticket}, {"vcs_count", 0}, {"other", nlohmann::json::array()},
            {"unverified", nlohmann::json::array()}};
        // Only sections_json carries the receipt's paths; touched_json and the other lists stay
        // empty whatever is passed.
        run("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
            "VALUES (?1, ?2, ?3, 'review', ?4, 'deterministic-v1', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review', ?5)",
            id, task, project, built_at, sections.dump());
    }
    // A judgement check; finished unless `checked_at` is none or `error` is given.
    void check(const std::string& receipt_id, const std::optional<std::string>& files_json,
               const std::optional<std::string>& checked_at = "2026-03-02T00:00:00.000Z",
               const std::optional<std::string>& error = std::nullopt) {
        run("INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at, error) "
            "VALUES (?1, 'off_plan', ?2, ?3, ?4)",
            receipt_id, files_json, checked_at, error);
    }
    void decision(const std::string& receipt_id, double posterior, const std::string& justification_json = "{}",
                  const std::string& rung = "annotate") {
        run("INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, "
            "justification_json) VALUES (?1, 'P', ?2, ?3, '2026-03-02T00:00:00.000Z', '2026-03-02T00:00:00.000Z', ?4)",
            receipt_id, posterior, rung, justification_json);
    }
    // Stores whichever class is passed, agent being just the default. The change type stays
    // file_modify even with an old_path, so that column alone tells of a former path.
    void agent_change(const std::string& path, const std::string& task = "T", const std::string& provenance = "agent",
                      const std::string& ts = "2026-03-01T11:00:00.000Z",
                      const std::optional<std::string>& old_path = std::nullopt) {
        run("INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, matched_task_id, "
            "provenance_class, old_file_path) VALUES ('P', ?1, 'file_watch', 'file_modify', ?2, ?3, ?4, ?5)",
            ts, path, task, provenance, old_path);
    }
    // A confirmed move of `path` into `task` (from T, whose receipt `receipt_id` proposed it).
    void confirmed_move(const std::string& path, const std::string& task, const std::string& receipt_id) {
        // The id is made from 16 random bytes, so repeated calls need no id from the test.
        run("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
            "created_at) VALUES (lower(hex(randomblob(16))), 'P', ?1, ?2, 'T', ?3, 'user', 'confirmed', ?4)",
            receipt_id, path, task, std::string(kT));
    }
    // A stored label of project P.
    void label(const std::string& key, const std::string& label, std::optional<std::int64_t> ms_to_tap,
               const std::string& created_at, const std::string& ticket = "T") {
        // The paths and the class are fixed fillers that need not agree with the claim. The key
        // ties the label to it, so pass the claim's hash or its label key.
        run("INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, ms_to_tap, "
            "provenance_class, created_at) VALUES (?1, 'P', ?2, '[]', ?3, ?4, 'agent', ?5)",
            key, ticket, label, ms_to_tap, created_at);
    }

private:
    // Declared before conn_ because members are built in this order and the connection opens a
    // file in the folder; destruction runs in reverse, so the connection goes first.
    kestrune::testing::TempFolder folder_{"claims-sheet"};
    db::Connection conn_;
};

}  // namespace kestrune::services::receipt::claims_fixture
