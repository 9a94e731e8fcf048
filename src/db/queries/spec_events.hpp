// The reads of one record's history in the version database's `spec_event` log.
//
// Plain reads over the version-history connection; the caller holds its mutex. Rows are never
// changed here (the one writer is log_spec_event in sync_spec_events.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/rows/spec_event.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// One logged change as every reader of the log returns it.
using SpecEvent = rows::SpecEvent;

// The events of one record, newest id first (not newest time: ids rise in insertion order). `limit`
// reaches SQL unchanged: none or a negative value lists every event, 0 lists none. A record without
// events gives an empty list.
Result<std::vector<SpecEvent>> list_entity_spec_events(Connection& version_db, std::string_view entity_type,
                                                       std::string_view entity_id, std::optional<std::int64_t> limit);

// The row text the newest `delete` event of a record kept (its `old_value`), skipping deletes
// that kept nothing (NULL or empty); none when no delete kept one.
Result<std::optional<std::string>> newest_deleted_row_text(Connection& version_db, std::string_view entity_type,
                                                           std::string_view entity_id);

}  // namespace kestrune::db::queries
