// What follows the items of an apply, in a fixed order under the apply's lock hold: the
// repository connection becomes "complete", then the decision log and the project fields are
// taken from the imported documents, the developer's agent hooks are imported, the spec mirror
// nodes and the search entries are rebuilt, the drift baseline is captured and the session digest
// rewritten. Only the first step can fail; each later failure is logged as a warning and the next
// step runs. A project without a repository connection skips the hooks, the baseline and the
// digest. The topology derive request is offered by the request after the lock work succeeded.
#pragma once

#include <span>
#include <string>

#include "core/app_error.hpp"
#include "db/queries/ingestion_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {
class LocalWriteRoad;
}

namespace kestrune::services::changes {
class ChangeChannels;
}

namespace kestrune::services::project_import {

struct ApplyResult;
struct DocumentImports;

// Notes in `result` what the document imports recorded and set.
Result<void> run_steps_after_apply(db::Connection& held, const sync::LocalWriteRoad& road,
                                   const DocumentImports& documents, const std::string& project_id,
                                   std::span<const db::queries::IngestionItem> items, ApplyResult& result);

// Offers {project, no paths, trigger apply} without waiting; a full or closed queue, or no
// topology pipeline at all, is logged "topology derive queue full after apply".
void request_topology_after_apply(changes::ChangeChannels* channels, const std::string& project_id);

}  // namespace kestrune::services::project_import
