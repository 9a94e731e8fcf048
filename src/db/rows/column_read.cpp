/*
 * Reads one column of the current result row as one C++ kind, or explains the refusal as a
 * DbError. A reader first asks class_at for the stored class, which also checks the index, then
 * compares that class with what it accepts, and fetches the value only after that. The order
 * matters because SQLite's own column accessors convert on a mismatch instead of failing. Text
 * passes through text_at for the UTF-8 check, and flags are built on the integer read. Nothing
 * here steps the statement, so the caller must already be on a row.
 */
#include "db/rows/column_read.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::db::rows {

namespace {

// SQLite's result codes for the three read failures.
constexpr int kRangeCode = 25;     // SQLITE_RANGE
constexpr int kMismatchCode = 20;  // SQLITE_MISMATCH

// Spells the class for error messages only; no read decides anything by this text.
std::string_view class_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Real: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        case ColumnType::Null: return "Null";
    }
    // Reached only by a value outside the five enumerators. With no default label in the switch,
    // compilers can warn when a new class is added but not handled.
    return "Unknown";
}

std::unexpected<DbError> invalid_index(int index) {
    return std::unexpected(DbError{kRangeCode, kRangeCode, fmt::format("invalid column index: {}", index)});
}

// Needs an index that class_at has accepted, since the column's name is looked up for the message.
// A NULL in column 2 named path gives "invalid column type Null at index: 2, name: path".
std::unexpected<DbError> invalid_type(const Statement& row, int index, ColumnType found) {
    return std::unexpected(DbError{kMismatchCode, kMismatchCode,
                                   fmt::format("invalid column type {} at index: {}, name: {}", class_name(found), index,
                                               row.column_name(index))});
}

// The column's class, or the index error.
ReadResult<ColumnType> class_at(const Statement& row, int index) {
    // Checked before the type is asked for, because SQLite leaves a column access out of range
    // undefined. With three columns, 0 to 2 pass, while -1 and 3 fail.
    if (index < 0 || index >= row.column_count()) return invalid_index(index);
    return row.column_type(index);
}

// Call only once the class is known to be Text. SQLite does not validate the encoding of stored
// text, so the check has to happen on reading.
ReadResult<std::string> text_at(const Statement& row, int index) {
    auto text = row.column_text(index);
    if (!util::text::is_valid_utf8(text)) return std::unexpected(text_conversion_failure(index, "invalid UTF-8"));
    return text;
}

}  // namespace

// Uses the same code as a class mismatch, so callers tell the two apart by message only. Index 4
// with "invalid UTF-8" gives "conversion failure of column 4 (Text): invalid UTF-8".
DbError text_conversion_failure(int index, std::string_view message) {
    return DbError{kMismatchCode, kMismatchCode, fmt::format("conversion failure of column {} (Text): {}", index, message)};
}

ReadResult<std::string> read_text(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    if (*type != ColumnType::Text) return invalid_type(row, index, *type);
    return text_at(row, index);
}

ReadResult<std::optional<std::string>> read_optional_text(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    // NULL must be handled before the Text test, which would refuse it. An empty stored text is
    // not NULL: it comes back as a present, empty string.
    if (*type == ColumnType::Null) return std::optional<std::string>{};
    if (*type != ColumnType::Text) return invalid_type(row, index, *type);
    auto text = text_at(row, index);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

ReadResult<std::optional<std::string>> read_optional_bytes(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    if (*type == ColumnType::Null) return std::optional<std::string>{};
    if (*type != ColumnType::Blob) return invalid_type(row, index, *type);
    const auto bytes = row.column_blob(index);
    // Built from the byte range, so zero bytes inside the BLOB survive and the string's size is
    // the BLOB's. A zero-length BLOB gives a present, empty string.
    return std::optional<std::string>{std::string(bytes.begin(), bytes.end())};
}

ReadResult<std::int64_t> read_integer(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    if (*type != ColumnType::Integer) return invalid_type(row, index, *type);
    return row.column_int64(index);
}

ReadResult<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    if (*type == ColumnType::Null) return std::optional<std::int64_t>{};
    if (*type != ColumnType::Integer) return invalid_type(row, index, *type);
    return std::optional<std::int64_t>{row.column_int64(index)};
}

ReadResult<double> read_real(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    if (*type == ColumnType::Real) return row.column_double(index);
    // Doubles hold every integer exactly only up to 2^53, so 9007199254740993 is read as
    // 9007199254740992.
    if (*type == ColumnType::Integer) return static_cast<double>(row.column_int64(index));
    return invalid_type(row, index, *type);
}

// Inherits the integer read's refusals, so a NULL is an error and not false. 0 gives false; 2 and
// -1 both give true.
ReadResult<bool> read_flag(const Statement& row, int index) {
    auto value = read_integer(row, index);
    if (!value) return std::unexpected(value.error());
    return *value != 0;
}

// Here NULL is a value like the others, not an error. After the class check, Text is the one case
// that can still fail, on bad UTF-8.
ReadResult<Value> read_any(const Statement& row, int index) {
    auto type = class_at(row, index);
    if (!type) return std::unexpected(type.error());
    switch (*type) {
        case ColumnType::Null: return Value{nullptr};
        case ColumnType::Integer: return Value{row.column_int64(index)};
        case ColumnType::Real: return Value{row.column_double(index)};
        case ColumnType::Blob: return Value{Blob{row.column_blob(index)}};
        case ColumnType::Text: {
            auto text = text_at(row, index);
            if (!text) return std::unexpected(text.error());
            return Value{std::move(*text)};
        }
    }
    return invalid_type(row, index, *type);
}

}  // namespace kestrune::db::rows
