// The agent-made change events of a ticket inside its change window, read once so that the
// provenance class of many claims of one receipt can be counted without a query per claim.
//
// An event is listed when it is of the project, matched to the ticket, of class agent,
// agent_shell or trailer, at or before `until`, and at or after `since` unless its path was
// confirmed as moved into the ticket — the same events `claim_provenance_class` counts. The
// caller holds the main connection under the labelled lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct ClaimWindowEvent {
    std::string file_path;      // slashed
    std::string old_file_path;  // slashed; empty when the event has none
    std::string provenance_class;
    bool operator==(const ClaimWindowEvent&) const = default;
};

Result<std::vector<ClaimWindowEvent>> claim_window_events(Connection& connection, std::string_view project_id,
                                                          std::string_view task_id, std::string_view since,
                                                          std::string_view until);

}  // namespace kestrune::db::queries
