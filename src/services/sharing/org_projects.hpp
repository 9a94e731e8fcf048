// The organisation's project list as the gateway answers it, marked with this installation's local
// copies: every project object of a successful answer's `projects` array gets `local_project_id`,
// the id of the local project whose `sync_state` row carries that cloud id (the project row must
// exist), else null. A joined project shows null until its first snapshot created its project.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::sharing {

inline constexpr char kLocalCopiesLockLabel[] = "sync_join::read_local_project_ids_by_cloud_id";

// True for an answer that is marked: an object whose `projects` is an array (an empty one too).
bool lists_projects(const nlohmann::json& answer);

// Cloud id -> local project id, under the main lock labelled as above; a failed read is Internal
// with the database's words.
Result<std::map<std::string, std::string>> read_local_project_ids_by_cloud_id(const std::shared_ptr<db::DbMutex>& db);

// Sets `local_project_id` in every object element of `answer["projects"]`, replacing any value the
// gateway gave; other elements stay as they are. `answer` must satisfy `lists_projects`.
void mark_local_copies(nlohmann::json& answer, const std::map<std::string, std::string>& copies);

}  // namespace kestrune::services::sharing
