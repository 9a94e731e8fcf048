// The answer of GET /active-project: {"active_project_id": id|null, "root_reachable": bool|null}.
#pragma once

#include <optional>
#include <string>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct ActiveProjectAnswer {
    // The project whose watchers run.
    std::optional<std::string> active_project_id;
    // Whether that project's folder is there to watch: false while it is gone (deleted or moved
    // away) and the watcher waits for it to come back, so no change is recorded meanwhile; null when
    // no project's watcher runs. The page shows a project whose folder is gone as unreachable.
    std::optional<bool> root_reachable;
};

void write_json(util::json::Writer& writer, const ActiveProjectAnswer& answer);

}  // namespace kestrune::api::records
