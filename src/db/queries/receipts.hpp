// The receipt store: rows of `ticket_receipt`, read in fixed orders and inserted one version at a
// time. It decides nothing about what a receipt means (services/receipt does); every JSON column
// is kept as the text it read.
//
// Every call takes the main connection the caller holds under the labelled lock; the store never
// locks and never opens a transaction. Newest first means `built_at` descending, then rowid
// descending: of two versions built in the same millisecond, the later insert is the newer. Times
// are written in the canonical form (UTC, milliseconds, "Z"), so text order is time order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class Statement;
}  // namespace kestrune::db

namespace kestrune::db::queries {

// One row of `ticket_receipt`: seventeen texts in column order. `agent_attested_json` is read by
// id where it is needed.
struct TicketReceipt {
    std::string id;
    std::string task_id;
    std::string project_id;
    std::string trigger;
    std::string built_at;
    std::string judge;
    std::string content_hash;
    std::string touched_json;
    std::string explained_json;
    std::string unexplained_json;
    std::string facts_json;
    std::string detector_json;
    std::optional<std::string> claims_json;
    std::string sources_json;
    std::string proposal;
    std::optional<std::string> task_report_id;
    std::string sections_json;
    // For a version rebuilt on late evidence: what arrived ("commit 1a2b3c4 (src/app.py)", …).
    std::optional<std::string> late_evidence{};
    bool operator==(const TicketReceipt&) const = default;
};

// The column values of a new version (the id is drawn by the insert, the report linked later).
struct NewReceipt {
    std::string task_id;
    std::string project_id;
    std::string trigger;
    std::string built_at;  // RFC 3339, any offset; stored canonical
    std::string judge;
    std::string content_hash;
    std::string touched_json;
    std::string explained_json;
    std::string unexplained_json;
    std::string facts_json;
    std::string detector_json;
    std::optional<std::string> claims_json;
    std::string sources_json;
    std::string proposal;
    std::string sections_json;
    std::string agent_attested_json = "[]";
    std::optional<std::string> late_evidence{};
};

// The orders receipts are listed in. A closed set: the statement behind each is a constant of this
// store, so nothing a request sends can reach the SQL.
enum class ReceiptOrder {
    TaskNewestFirst,       // ?1 = task id: every receipt of the task
    ProjectOldestFirst,    // ?1 = project id: every receipt of the project
    ProjectLatestPerTask,  // ?1 = project id: the newest receipt of each task, newest first
};

Result<std::vector<TicketReceipt>> query_receipts(Connection& connection, ReceiptOrder order, std::string_view param);

// None when the task has no receipt.
Result<std::optional<TicketReceipt>> latest_receipt_for_task(Connection& connection, std::string_view task_id);
Result<std::optional<TicketReceipt>> find_receipt(Connection& connection, std::string_view receipt_id);

// `claims_json` of the task's newest receipt that has claims (not necessarily its newest receipt).
Result<std::optional<std::string>> latest_claims_json_for_task(Connection& connection, std::string_view task_id);

// Inserts one version and returns its new id. A `built_at` that is not RFC 3339 is refused before
// anything is written: Other "ticket_receipt.built_at is not an RFC 3339 timestamp (<text>): <why>".
Result<std::string> insert_receipt(Connection& connection, const NewReceipt& receipt);

// The two in-place changes a stored version allows. Both answer whether a row changed.
Result<bool> update_receipt_facts_sections(Connection& connection, std::string_view receipt_id,
                                           std::string_view facts_json, std::string_view sections_json);
Result<bool> link_receipt_task_report(Connection& connection, std::string_view receipt_id,
                                      std::string_view task_report_id);

}  // namespace kestrune::db::queries
