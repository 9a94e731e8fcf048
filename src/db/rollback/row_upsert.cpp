/*
 * Writes table rows through a held pair of SQLite statements, and compares stored rows with given
 * values in place. A write runs the UPDATE first and lets its changed-row count decide whether the
 * INSERT follows; both go through `run_held`, which binds, runs and resets. The comparison reads
 * the statement's current row, so the statement must have just stepped onto one.
 */
#include "db/rollback/row_upsert.hpp"

#include <cstring>

#include <sqlite3.h>

namespace kestrune::db::rollback {

Result<std::int64_t> run_held(Statement& statement, std::span<const Value> values) {
    // SQLite numbers parameters from 1, so `values[0]` is bound to ?1.
    int index = 1;
    for (const Value& value : values) statement.bind(index++, value);
    auto changed = statement.run();
    // Reset comes before the result is looked at, so it happens after a failed run too; SQLite
    // refuses new bindings on a statement that has stepped and not been reset.
    statement.reset();
    return changed;
}

std::string_view column_text_view(const Statement& statement, int index) {
    // The text call comes first because it may convert the column to UTF-8, and the byte count
    // must describe the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.raw(), index));
    const int size = sqlite3_column_bytes(statement.raw(), index);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

namespace {

bool column_equals(const Statement& statement, int index, const Value& value) {
    // The stored type picks the one kind of value that can match, with no conversion between
    // kinds: a stored integer 1 does not equal the double 1.0.
    switch (statement.column_type(index)) {
        case ColumnType::Integer: {
            const auto* integer = std::get_if<std::int64_t>(&value);
            return integer && *integer == statement.column_int64(index);
        }
        case ColumnType::Real: {
            const auto* real = std::get_if<double>(&value);
            return real && *real == statement.column_double(index);
        }
        case ColumnType::Text: {
            const auto* text = std::get_if<std::string>(&value);
            return text && *text == column_text_view(statement, index);
        }
        case ColumnType::Blob: {
            const auto* blob = std::get_if<Blob>(&value);
            if (!blob) return false;
            const void* data = sqlite3_column_blob(statement.raw(), index);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.raw(), index));
            // SQLite gives a null pointer for a zero-length blob, so size 0 is settled before
            // `memcmp` sees the pointer.
            return blob->bytes.size() == size && (size == 0 || std::memcmp(blob->bytes.data(), data, size) == 0);
        }
        case ColumnType::Null: return std::holds_alternative<std::nullptr_t>(value);
    }
    return false;
}

}  // namespace

bool row_equals(const Statement& statement, std::span<const Value> values) {
    if (statement.column_count() != static_cast<int>(values.size())) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!column_equals(statement, static_cast<int>(i), values[i])) return false;
    }
    return true;
}

Result<RowUpsert> RowUpsert::prepare(Connection& connection, std::string_view update_sql, std::string_view insert_sql) {
    // Uncached: both live for the whole table and must not be handed out twice by the cache.
    auto update = connection.prepare_uncached(update_sql);
    if (!update) return fail(std::move(update.error()));
    auto insert = connection.prepare_uncached(insert_sql);
    if (!insert) return fail(std::move(insert.error()));
    return RowUpsert(std::move(*update), std::move(*insert));
}

Result<bool> RowUpsert::update(std::span<const Value> values) {
    auto updated = run_held(update_, values);
    if (!updated) return fail(std::move(updated.error()));
    // SQLite counts a matched row as changed even when its new values equal the old ones, so an
    // identical row still gives true and `write` does not go on to insert it.
    return *updated > 0;
}

Result<void> RowUpsert::insert(std::span<const Value> values) {
    auto inserted = run_held(insert_, values);
    if (!inserted) return fail(std::move(inserted.error()));
    return {};
}

Result<void> RowUpsert::write(std::span<const Value> values) {
    auto updated = update(values);
    if (!updated) return fail(std::move(updated.error()));
    if (*updated) return {};
    return insert(values);
}

}  // namespace kestrune::db::rollback
