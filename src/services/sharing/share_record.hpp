// The local half of sharing a project, once the gateway has created its cloud project: in one
// transaction, the operations recorded while the project was local are retired, a baseline of
// create operations for every synced row is queued for the new room, the project gets its
// `sync_state` row, and this installation's device id exists.
//
// The caller holds the main connection under the labelled lock. Nothing is left behind on
// failure: the retired operations wait again, no baseline operation and no `sync_state` row
// remain, and the error comes back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::sharing {

// Who the baseline's operations are from: the program, not a person or an agent.
inline constexpr std::string_view kBaselineActor = "system";
inline constexpr std::string_view kShareBaselineDetail = "share-baseline";

struct ShareRecord {
    std::string device_id;       // what the project's engine identifies itself with
    std::int64_t retired = 0;    // operations of the local past that will never be sent
    std::int64_t baseline = 0;   // create operations now waiting in the outbox
};

Result<ShareRecord> record_share_locally(db::Connection& connection, std::string_view project_id,
                                         std::string_view cloud_project_id, std::string_view org_id);

}  // namespace kestrune::services::sharing
