// An agent's justification request as the MCP route hands it over: resolving which receipt is
// meant, checking every answer against the receipt and the database, and recording the checked
// answers with `justify_receipt`, all under one hold of the main lock so that no newer receipt,
// verdict or other justification comes between the checks and the write.
//
// Refusals carry their kinds: NotFound "receipt not found: <id>", Conflict "receipt <id> is
// superseded by a newer receipt for this ticket", Invalid for every answer the receipt cannot take
// (the first bad file wins; files after it are not looked at). A failure of `justify_receipt`
// itself is Internal with its display text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/policy/justify.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::policy {

inline constexpr std::size_t kCriterionMaxChars = 200;
inline constexpr std::int64_t kWeeklyAgentMoveCap = 20;

struct JustifyAnswerInput {
    std::string path;
    JustifyAnswerKind answer = JustifyAnswerKind::Criterion;
    std::optional<std::string> criterion;
    std::optional<std::string> task_id;
};

struct JustifyRequest {
    std::string project_id;  // the project the agent's token is for
    std::string id;          // a receipt id of the project, or failing that a task id of it
    std::vector<JustifyAnswerInput> files;
    std::optional<std::string> session_hint;  // already validated and trimmed; none when blank
};

struct JustifyResult {
    std::string receipt_id;  // the receipt justified (the task's newest when called with a task id)
    std::string project_id;
    JustifyOutcome outcome;
};

// The checks alone, on the caller's held connection: the resolved receipt's id and the answers as
// `justify_receipt` takes them.
struct CheckedJustification {
    std::string receipt_id;
    std::string project_id;
    std::vector<JustifiedFile> files;
};
Result<CheckedJustification> check_justification(db::Connection& connection, const JustifyRequest& request);

// Takes the lock under `label`, checks, records.
Result<JustifyResult> justify_receipt_request(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                              const JustifyRequest& request);

}  // namespace kestrune::services::policy
