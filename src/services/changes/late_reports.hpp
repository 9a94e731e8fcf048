// A late report corrects an earlier guess. An agent's hook may report a write only after the file
// watcher's quiet window has passed and the change is already stored as nobody's (human_unknown).
// When the write's ledger row is stored, the changes of the same project, path and content stored
// in the window before it that are still credited to nobody are credited to that write: the agent
// class with the ledger row as reference, through the same verdict storing and stamping a change
// credited at its insert goes through (so its session and ticket are the ledger row's).
//
// A change of other content, or one already credited to anyone (an agent, git, …), is never
// touched. Runs on the caller's connection, under its hold of the main lock and inside its
// transaction, so the ledger row and the corrections land together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

// How long before the report a change it explains may have been stored.
inline constexpr std::chrono::seconds kLateReportWindow{10};
// The newest changes credited to one report at most: a file rewritten with the same bytes many
// times within the window still costs one short step of the hook call.
inline constexpr std::int64_t kMaxLateCredits = 32;

// A file write just stored in the write ledger.
struct ReportedWrite {
    std::string_view ledger_row_id;
    std::string_view project_id;
    std::string_view path;      // as the ledger stores it
    std::string_view blob_oid;  // the content after the write
    std::string_view ts;        // the time of the call, RFC 3339
};

// Credits the changes the write explains and answers how many. Errors: a `ts` that is not RFC 3339,
// or the database's; either way no change is touched.
Result<std::size_t> credit_late_reported_write(db::Connection& connection, const ReportedWrite& write);

}  // namespace kestrune::services::changes
