// Filing a receipt's text as a task report of its ticket: one create of `task_report` through the
// local-write protocol, as the actor `system` with the detail `receipt` and the session hint the
// program reserves for its receipts ("kestrune-receipt"). Readers recognise a receipt report by
// that actor, never by the hint alone.
//
// Runs on the caller's connections (main, then version history, both already held); takes no lock
// and, inside the caller's savepoint, commits nothing of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/receipt/persist.hpp"
#include "services/task_reports/report_checks.hpp"

namespace kestrune::services::receipt {

inline constexpr std::string_view kReceiptReportActor = "system";
inline constexpr std::string_view kReceiptReportDetail = "receipt";

// The new report's id. Errors: the certificate check's, the row id's and the write's.
Result<std::string> file_receipt_report(const ReceiptWriteContext& context, std::string_view project_id,
                                        std::string_view task_id, const task_reports::Certificate& certificate);

}  // namespace kestrune::services::receipt
