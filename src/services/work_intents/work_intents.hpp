// Work intents: an agent session's declarations of what it works on. A declaration closes the
// session's intents it supersedes and continues their ticket when it names none; the page lists
// the intents of a task or of a session; ticket activation and a status change record one on the
// agent's behalf, best effort.
//
// Intents stay on this device: no operation, no notice. Checks run before the lock; every
// operation holds the main database lock under `holder` (static text) for its whole work.
// Errors carry their kind: Invalid for a refused input, NotFound for a task outside the project.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/work_intents.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::work_intents {

using db::queries::WorkIntent;

struct Declaration {
    std::optional<std::string> task_id;
    std::optional<std::string> session_id;  // the validated session hint
    std::string intent_text;                // as sent; line endings are normalised here
    std::optional<std::string> cwd;         // as sent; checked here
};

struct Declared {
    std::string id;
    std::optional<std::string> task_id;  // as stored: possibly continued from a closed intent
    std::optional<std::string> session_id;
    std::uint64_t superseded = 0;
};

// The checks of a declaration's text and folder (intent_checks.hpp), as `declare` runs them.
Result<void> check_declaration(const Declaration& declaration);

// The key of a working folder: the work directory of the git repository holding it (the folder
// itself outside one), canonical when it exists, compared exactly.
std::string folder_key(std::string_view cwd);

// Records an intent of `source` for the task in the session, named by the task's name (cut to
// 4000 bytes), in `cwd` or else the session's own folder. Failures are only logged.
void record_work_intent(db::Connection& held, const std::string& project_id, const std::string& task_id,
                        const std::string& task_name, const std::string& session_id, std::string_view source,
                        const std::optional<std::string>& cwd);

class WorkIntentService {
public:
    explicit WorkIntentService(std::shared_ptr<db::DbMutex> db);

    Result<Declared> declare(const char* holder, const std::string& project_id, Declaration declaration) const;
    Result<std::vector<WorkIntent>> for_task(const char* holder, const std::string& task_id) const;
    Result<std::vector<WorkIntent>> for_session(const char* holder, const std::string& session_id) const;

private:
    std::shared_ptr<db::DbMutex> db_;
};

}  // namespace kestrune::services::work_intents
