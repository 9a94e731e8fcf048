// What keeps a shared project out of step with its room, for its sync status: operations of the
// room held longer than a refetch round, a snapshot of the room this member refused, unsent
// operations that have waited long, and this device's changes the room refused that stay here.
//
// Constant SQL with bound values; read under the caller's hold of the main database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct HeldPastRound {
    std::int64_t count = 0;
    // The reason and device of the earliest of them.
    std::string reason;
    std::string first_device;
};
// The operations of the room held `round_seconds` or longer, or held for `settled_reason` (what
// the room was asked again for already and did not cure).
Result<HeldPastRound> held_past_round(Connection& connection, std::string_view room_id, std::int64_t round_seconds,
                                      std::string_view settled_reason);

// The refusal text of the newest snapshot this member refused that is still pending and whose
// floor is above this member's watermark; none when none is.
Result<std::optional<std::string>> refused_snapshot(Connection& connection, std::string_view project_id,
                                                    std::string_view cloud_project_id);

// Whether that snapshot's refusal was recorded with `cause` (its conflict's `field`).
Result<bool> refused_snapshot_has_cause(Connection& connection, std::string_view project_id,
                                        std::string_view cloud_project_id, std::string_view cause);

// Whole seconds since the oldest operation of this device's outbox was written; none when it is
// empty.
Result<std::optional<std::int64_t>> oldest_unsent_age(Connection& connection, std::string_view project_id,
                                                      std::string_view cloud_project_id);

// This device's changes the room refused for good that were not taken back (creates, deletes and
// domain changes), their conflicts still pending, oldest first.
struct KeptRefusal {
    std::string kind;  // the operation's: "create", "delete", "domain"
    std::string entity, entity_id;
    std::string code;  // the room's reject code
};
Result<std::vector<KeptRefusal>> kept_refusals(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries
