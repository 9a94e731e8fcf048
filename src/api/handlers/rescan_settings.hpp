// The repository rescan settings routes of the internal set: GET and PUT
// /project/:project_id/rescan-settings answer {"cadence","last_scan_at","next_scan_at"} (times in
// UTC with milliseconds, null when there is none). The PUT reads any JSON value and needs an
// object with a valid `cadence`; the route table puts the UI-capability check on it.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_rescan_settings_endpoint();
Endpoint put_rescan_settings_endpoint();

}  // namespace kestrune::api::handlers
