// The rows an earlier version's newcomer left out of an editor's snapshot, since only a maintainer
// could write them, and waited for from the room's log or a maintainer's snapshot: one pending
// `integrity` conflict of that snapshot, its `field` `kAwaitedRowsField`, its losing value the rows
// as a JSON array of [entity, id] pairs. The rows of the editor's part it laid waited too, until
// the room's log vouched for them: a second record of that snapshot lists them as [entity, id,
// "unvouched"]. Nothing records them any longer (every genuine snapshot is taken whole); a member
// that holds such records still honours them until the rows come or a snapshot settles them.
//
// Constant SQL with bound values (table names from the synced row descriptions only); the caller
// holds the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

inline constexpr std::string_view kAwaitedRowsField = "awaits_maintainer_rows";

using AwaitedRow = std::pair<std::string, std::string>;  // entity, id

// Whether row `entity`/`id` is one this member laid from an editor's part (listed in a pending
// record of the "unvouched" rows) that no create taken from the room's log has vouched for yet.
// `project_id` is the engine's or the room's id; records under either count.
Result<bool> laid_unvouched(Connection& connection, std::string_view project_id, std::string_view entity,
                            std::string_view id);

// How many of the awaited rows this member still lacks; 0 when it awaits none. `project_id` is the
// engine's (local or room id); the records under either count.
Result<std::int64_t> count_missing_awaited_rows(Connection& connection, std::string_view project_id);

// Closes the records: their rows came, or a snapshot settled what the room holds.
Result<void> settle_awaited_rows(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries
