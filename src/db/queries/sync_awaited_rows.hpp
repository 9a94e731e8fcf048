// The rows a newcomer left out of an editor's snapshot, since only a maintainer may write them,
// and waits for from the room's log or a maintainer's snapshot: one pending `integrity` conflict
// of that snapshot, its `field` `kAwaitedRowsField`, its losing value the rows as a JSON array of
// [entity, id] pairs. The rows of the editor's part that it laid wait too, until the room's log
// vouches for them: a second record of that snapshot lists them as [entity, id, "unvouched"].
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

// Records the rows left out of the snapshot at `floor`, once per snapshot.
Result<void> record_awaited_rows(Connection& connection, std::string_view project_id, std::int64_t floor,
                                 const std::vector<AwaitedRow>& rows);

// Records the rows of an editor's part laid at `floor`, once per snapshot: each is awaited while it
// is here and no create of it taken from the room's log (a row older than the log, whose values
// only its sealer vouched for) until a maintainer's snapshot settles it.
Result<void> record_unvouched_rows(Connection& connection, std::string_view project_id, std::int64_t floor,
                                   const std::vector<AwaitedRow>& rows);

// Whether row `entity`/`id` is one this member laid from an editor's part (listed in a pending
// record of `record_unvouched_rows`) that no create taken from the room's log has vouched for yet.
// `project_id` is the engine's or the room's id; records under either count.
Result<bool> laid_unvouched(Connection& connection, std::string_view project_id, std::string_view entity,
                            std::string_view id);

// How many of the awaited rows this member still lacks; 0 when it awaits none. `project_id` is the
// engine's (local or room id); the records under either count.
Result<std::int64_t> count_missing_awaited_rows(Connection& connection, std::string_view project_id);

// Closes the records: their rows came, or a maintainer's snapshot settled what the room holds.
Result<void> settle_awaited_rows(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries
