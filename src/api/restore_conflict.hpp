// The answer to a failed attempt to bring a row back: re-creating a deleted row from its history,
// or writing a field's earlier value back.
#pragma once

#include <string_view>

#include "api/api_error.hpp"
#include "core/app_error.hpp"

namespace kestrune::api {

// A database constraint failure (any SQLite constraint code: a foreign key, a uniqueness rule, a
// check) is 409 CONFLICT_ROW_UNAVAILABLE "<entity_type> <entity_id> cannot be recreated — a row it
// depends on is gone"; the database's own text is dropped. Any other error converts as usual.
ApiError restore_conflict_error(std::string_view entity_type, std::string_view entity_id, const AppError& error);
// The same for a field written back: "… cannot be restored — a row it depends on is gone".
ApiError restore_field_conflict_error(std::string_view entity_type, std::string_view entity_id, const AppError& error);

}  // namespace kestrune::api
