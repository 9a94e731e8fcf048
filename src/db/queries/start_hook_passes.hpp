// Which call of the start's queue the database holds last (`start_hook_pass`): set in the call's own
// transaction as its rows are stored, read by the next start before it passes its queue on. The
// caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

Result<void> note_start_hook_stored(Connection& connection, std::string_view call_id);

// None before any queued call was stored.
Result<std::optional<std::string>> last_stored_start_hook(Connection& connection);

}  // namespace kestrune::db::queries
