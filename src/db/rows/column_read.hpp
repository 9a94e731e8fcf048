// Strict column reads by position, the building block of every row reader.
//
// A column is read as one kind; a stored class the kind does not accept is an error, never a
// silent conversion: NULL fails every non-nullable kind, a REAL fails an integer or a flag, an
// INTEGER is accepted by a real (converted to the nearest double). Text must be valid UTF-8.
// Errors are the database layer's `DbError` (invalid index, invalid type, conversion failure).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db::rows {

template <typename T>
using ReadResult = std::expected<T, DbError>;

ReadResult<std::string> read_text(const Statement& row, int index);
ReadResult<std::optional<std::string>> read_optional_text(const Statement& row, int index);
// A BLOB's bytes as they are (not checked for UTF-8), none for NULL; any other class is refused.
ReadResult<std::optional<std::string>> read_optional_bytes(const Statement& row, int index);
ReadResult<std::int64_t> read_integer(const Statement& row, int index);
ReadResult<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int index);
ReadResult<double> read_real(const Statement& row, int index);
// INTEGER only; any non-zero value is true.
ReadResult<bool> read_flag(const Statement& row, int index);
// A stored value the row's reader refuses (an unknown enumeration text, an unreadable JSON column):
// "conversion failure of column <index> (Text): <message>".
DbError text_conversion_failure(int index, std::string_view message);
// Any stored class, as a value with its class (text still checked for UTF-8).
ReadResult<Value> read_any(const Statement& row, int index);

}  // namespace kestrune::db::rows
