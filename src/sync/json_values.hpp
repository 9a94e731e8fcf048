// How operations compare and print JSON values.
//
// Equality is type-strict and deep: an integer and a float differ even when numerically equal
// (1 ≠ 1.0), 1 and `true` differ, strings compare byte for byte, arrays element by element,
// objects by equal key sets with equal values. Signed and unsigned integers are one kind (both
// are JSON integers). Compact text is the program's exact writer with members in key order.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::sync {

bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

std::string compact_json(const nlohmann::json& value);

// The value of a conflict column: a string unquoted, null as SQL NULL (none), any other value as
// its compact JSON text.
std::optional<std::string> conflict_value_text(const nlohmann::json& value);

// The value of a version-history column: a string unquoted, every other value (null included, as
// the four letters null) as its compact JSON text.
std::string event_value_text(const nlohmann::json& value);

}  // namespace kestrune::sync
