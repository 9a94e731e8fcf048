// The SQL of the risk tables: dismissed risk actions (`risk_scan_note`) and the ticket-less risk
// notices raised or held back per project (`ticketless_risk_notice`).
//
// Constant SQL with bound values only; times are bound in their stored form (RFC 3339 UTC with
// three fraction digits and "Z", so that text comparison orders them). The caller holds the
// database lock and decides about savepoints.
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

struct RiskScanNoteRow {
    std::string id;
    std::string project_id;
    std::string session_id;
    std::optional<std::string> task_id_at_call;
    std::string reason;  // stored label: not_head, read_only, loopback_url, inside_worktree
    std::string span;
    std::string ts;
};

Result<void> insert_risk_scan_note_row(Connection& connection, const RiskScanNoteRow& row);
// The project's notes, newest first, at most `limit`; only those of `session_id` when given.
Result<std::vector<RiskScanNoteRow>> recent_risk_scan_notes(Connection& connection, std::string_view project_id,
                                                            std::optional<std::string_view> session_id,
                                                            std::int64_t limit);
// Deletes the project's notes older than `cutoff`; returns how many.
Result<std::int64_t> prune_risk_scan_notes(Connection& connection, std::string_view project_id, std::string_view cutoff);
Result<bool> task_exists(Connection& connection, std::string_view task_id);

struct TicketlessTotals {
    std::int64_t shown = 0;
    std::int64_t held_back = 0;
    bool operator==(const TicketlessTotals&) const = default;
};

// Notices of the project that reached the desktop.
Result<std::int64_t> count_ticketless_notices(Connection& connection, std::string_view project_id);
// Shown and held-back notices raised at or after `since` (a summary counts as held back).
Result<TicketlessTotals> ticketless_notice_totals_since(Connection& connection, std::string_view project_id,
                                                        std::string_view since);
// Whether a summary was raised no earlier than the first shown notice at or after `since`.
Result<bool> summary_notice_recorded(Connection& connection, std::string_view project_id, std::string_view since);
Result<void> insert_ticketless_notice(Connection& connection, std::string_view id, std::string_view project_id,
                                      std::string_view raised_at, bool shown);
Result<void> insert_ticketless_summary_notice(Connection& connection, std::string_view id, std::string_view project_id,
                                              std::string_view raised_at);

}  // namespace kestrune::db::queries
