// Writing the rows of a restore: one UPDATE by id, then an INSERT only when the update changed no
// row. Never a replace: a replace deletes the row first and its cascading children go with it.
//
// The statements are held by the caller for a whole table and made ready again after every row,
// so each is prepared once per table however many rows it writes.
#pragma once

#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "db/connection.hpp"

namespace kestrune::db::rollback {

// The UPDATE and INSERT of one table, prepared once.
class RowUpsert {
public:
    // `update_sql` sets columns from ?2 on for the row whose id is ?1; `insert_sql` writes its
    // columns from ?1 on.
    static Result<RowUpsert> prepare(Connection& connection, std::string_view update_sql, std::string_view insert_sql);

    // Runs the update with `values` (?1 first); true when it changed a row.
    Result<bool> update(std::span<const Value> values);
    Result<void> insert(std::span<const Value> values);
    // The update, then the insert with the same values when the update changed no row.
    Result<void> write(std::span<const Value> values);

private:
    RowUpsert(Statement update, Statement insert) : update_(std::move(update)), insert_(std::move(insert)) {}
    Statement update_;
    Statement insert_;
};

// Runs a held statement once with `values` and makes it ready for its next use either way;
// returns the number of rows it changed.
Result<std::int64_t> run_held(Statement& statement, std::span<const Value> values);

// The current row's columns 0.. compared with `values` as `column_value(i) == values[i]` would,
// without copying a column out of the statement.
bool row_equals(const Statement& statement, std::span<const Value> values);

// Column `index` of the current row as text, valid until the statement steps or resets.
std::string_view column_text_view(const Statement& statement, int index);

}  // namespace kestrune::db::rollback
