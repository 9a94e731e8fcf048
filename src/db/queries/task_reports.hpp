// Task reports (`task_report`): an agent's certificate about its work on a task, append-only and
// written through the local-write road only; and the claims filed with a report, kept in
// `pending_receipt_claims` until a stored receipt has used them. The caller holds the main lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TaskReport {
    std::string id;
    std::string task_id;
    std::string created_at;
    std::optional<std::string> agent_session_hint;
    std::string definitions;
    std::string premises;
    std::string analysis;
    std::optional<std::string> edge_cases;
    std::string counterexample;
    std::string formal_conclusion;
    std::string answer;
    bool operator==(const TaskReport&) const = default;
};

// NotFound "task report not found: <id>" when there is no such row.
Result<TaskReport> get_task_report(Connection& connection, std::string_view id);
// Newest first (created_at, then id, descending); an unknown task gives an empty list.
Result<std::vector<TaskReport>> list_task_reports_for_task(Connection& connection, std::string_view task_id);

struct PendingClaims {
    std::int64_t id = 0;  // grows with every row: a larger id is newer claims
    std::string project_id;
    std::string task_id;
    std::string report_id;
    std::string claims_json;
    std::string created_at;
};

// Stores checked claims before their build starts; returns the row's id.
Result<std::int64_t> insert_pending_claims(Connection& connection, std::string_view project_id,
                                           std::string_view task_id, std::string_view report_id,
                                           std::string_view claims_json, std::string_view created_at);

// The ticket's newest claims still waiting for a stored receipt. The receipt gathering reads
// these before the claims of the newest receipt: they are newer than any stored receipt's.
Result<std::optional<PendingClaims>> newest_pending_claims(Connection& connection, std::string_view task_id);

// The claims a build of the ticket uses: its newest waiting claims, else the claims of its newest
// receipt that has claims (`latest_claims_json_for_task`); none when neither exists. The
// gathering and the build's claims-changed check both read this, so they agree.
Result<std::optional<std::string>> current_claims_json_for_task(Connection& connection, std::string_view task_id);

// Called once a receipt of the ticket is stored with `used_claims_json`: the waiting rows with
// exactly these claims, and every older row of the ticket (newer claims replaced them), are
// dropped. Returns the number of rows dropped; no waiting row with these claims drops nothing.
Result<std::int64_t> settle_pending_claims(Connection& connection, std::string_view task_id,
                                           std::string_view used_claims_json);

// Tickets with claims still waiting (oldest first), for the retry of failed builds at start.
Result<std::vector<PendingClaims>> all_pending_claims(Connection& connection);

}  // namespace kestrune::db::queries
