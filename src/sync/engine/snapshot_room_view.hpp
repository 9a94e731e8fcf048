// What a sealer's snapshot says of the rows its own refused changes touched: the room's log, not
// this device's tables. A change the room refused for good (a dead letter) stays here until its
// author settles the conflict, but no other member may take it from a snapshot: a row whose create
// was refused is left out, and a field a refused update set is given back its value before that
// update, unless an operation stored after it wrote the field again; the row's `updated_at` is
// then the one its last change the room holds gave it (where this device knows that change).
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// `tables`: the snapshot's tables as `produce_snapshot` gives them (entity → array of rows),
// changed in place.
Result<void> take_out_refused_changes(db::Connection& connection, std::string_view project_id, nlohmann::json& tables);

}  // namespace kestrune::sync::engine
