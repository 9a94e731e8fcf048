// Task reports: an agent's certificate about its work on a task, append-only, written through the
// local-write road as creates of `task_report` (actor "agent", detail the session hint as sent).
// A report filed with claims also leaves the checked claims in `pending_receipt_claims`, in the
// report's own transaction (never one without the other); they stay there until a stored receipt
// has used them (the build that stores one settles them), so a failed build loses nothing.
//
// Each call holds the main database lock under `holder` (static text) for its whole work. Errors
// carry their kind: NotFound "task not found: <id>" (and "task <id> not found" for the
// project-scoped calls), Invalid for the certificate and the reserved hint, the road's refusals.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/task_reports.hpp"
#include "services/task_reports/report_checks.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::sync {
class LocalWriteRoad;
}

namespace kestrune::services::task_reports {

using db::queries::TaskReport;

struct NewReport {
    std::string task_id;
    Certificate certificate;
    std::optional<std::string> session_hint;  // stored as sent; checked for form by the caller
    std::optional<std::string> claims_json;   // checked claims (validate_agent_claims)
};

struct StoredReport {
    TaskReport report;
    std::string project_id;                     // of the task's phase
    std::optional<std::int64_t> pending_claims;  // the waiting claims row, when claims were filed
};

class TaskReportService {
public:
    TaskReportService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    Result<std::vector<TaskReport>> list(const char* holder, const std::string& task_id) const;
    Result<std::vector<TaskReport>> list_in_project(const char* holder, const std::string& project_id,
                                                    const std::string& task_id) const;
    // NotFound "task <id> not found" when the task is not the project's.
    Result<void> require_in_project(const char* holder, const std::string& project_id,
                                    const std::string& task_id) const;

    // The reserved hint, then the certificate, then the task; then the report with its claims.
    Result<StoredReport> create(const char* holder, const NewReport& report) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::task_reports
