// Row steps and `collect_rows`: turning a statement's result rows into items, one row at a time.
//
// A row step advances the statement by one row and yields the end (an empty optional), one item,
// or an error. `collect_rows` calls it until the end or the first error; on error the items
// collected so far are discarded and no later row is read. The error type is the step's
// convention: `DbError` itself ("kept"), `AppError` wrapping it ("wrapped"), or another error type
// the step produces. The statement belongs to the caller; columns are read by position only.
//
// `select_rows` and `select_first_row` also prepare and bind: a query module's read is then its
// constant SQL, its row step and its bound values. Their failures are `AppError` whatever the
// step's convention.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/rows/column_read.hpp"

namespace kestrune::db::rows {

template <typename Item, typename Error>
using StepOutcome = std::expected<std::optional<Item>, Error>;

// The DbError inside a failure of the connection layer.
inline DbError db_error_of(const AppError& error) {
    if (const DbError* db = error.database()) return *db;
    return DbError{1, 1, error.payload_text()};
}

// Reads several columns, keeping the first failure; later reads after a failure are harmless.
class RowReader {
public:
    explicit RowReader(const Statement& row) : row_(row) {}
    std::string text(int i) { return take(read_text(row_, i)); }
    std::optional<std::string> optional_text(int i) { return take(read_optional_text(row_, i)); }
    std::optional<std::string> optional_bytes(int i) { return take(read_optional_bytes(row_, i)); }
    std::int64_t integer(int i) { return take(read_integer(row_, i)); }
    std::optional<std::int64_t> optional_integer(int i) { return take(read_optional_integer(row_, i)); }
    double real(int i) { return take(read_real(row_, i)); }
    bool flag(int i) { return take(read_flag(row_, i)); }

    // The item when every read succeeded, else the first error.
    template <typename Item>
    ReadResult<Item> finish(Item item) {
        if (error_) return std::unexpected(std::move(*error_));
        return item;
    }

private:
    template <typename T>
    T take(ReadResult<T> r) {
        if (r) return std::move(*r);
        if (!error_) error_ = std::move(r.error());
        return T{};
    }
    const Statement& row_;
    std::optional<DbError> error_;
};

// One step with the "kept" convention: advances and reads the row with `read`.
template <typename Item, typename Read>
StepOutcome<Item, DbError> step_kept(Statement& stmt, Read&& read) {
    auto row = stmt.step();
    if (!row) return std::unexpected(db_error_of(row.error()));
    if (!*row) return std::optional<Item>{};
    ReadResult<Item> item = read(static_cast<const Statement&>(stmt));
    if (!item) return std::unexpected(std::move(item.error()));
    return std::optional<Item>{std::move(*item)};
}

// The same step with the "wrapped" convention: the database error becomes `AppError` Database.
template <typename Item, typename Read>
StepOutcome<Item, AppError> step_wrapped(Statement& stmt, Read&& read) {
    auto outcome = step_kept<Item>(stmt, std::forward<Read>(read));
    if (!outcome) return std::unexpected(AppError(std::move(outcome.error())));
    return std::move(*outcome);
}

template <typename Step>
auto collect_rows(Statement& stmt, Step&& step) {
    using Outcome = std::invoke_result_t<Step&, Statement&>;
    using Item = typename Outcome::value_type::value_type;
    using Error = typename Outcome::error_type;
    std::vector<Item> items;
    for (;;) {
        Outcome outcome = step(stmt);
        if (!outcome) return std::expected<std::vector<Item>, Error>(std::unexpect, std::move(outcome.error()));
        if (!*outcome) break;
        items.push_back(std::move(**outcome));
    }
    return std::expected<std::vector<Item>, Error>(std::move(items));
}

// Prepares `sql`, binds `args` in order and collects every row with `step`.
template <typename Step, typename... Args>
auto select_rows(Connection& connection, std::string_view sql, Step&& step, Args&&... args) {
    using Outcome = std::invoke_result_t<Step&, Statement&>;
    using Rows = Result<std::vector<typename Outcome::value_type::value_type>>;
    auto statement = connection.prepare(sql);
    if (!statement) return Rows(std::unexpect, std::move(statement.error()));
    statement->bind_all(std::forward<Args>(args)...);
    auto items = collect_rows(*statement, step);
    if (!items) return Rows(std::unexpect, AppError(std::move(items.error())));
    return Rows(std::move(*items));
}

// The same for the first row only: its item, or none when the query gives no row.
template <typename Step, typename... Args>
auto select_first_row(Connection& connection, std::string_view sql, Step&& step, Args&&... args) {
    using Outcome = std::invoke_result_t<Step&, Statement&>;
    using Row = Result<typename Outcome::value_type>;
    auto statement = connection.prepare(sql);
    if (!statement) return Row(std::unexpect, std::move(statement.error()));
    statement->bind_all(std::forward<Args>(args)...);
    auto item = step(*statement);
    if (!item) return Row(std::unexpect, AppError(std::move(item.error())));
    return Row(std::move(*item));
}

// The item of a one-row read, or `missing` when there was no row.
template <typename Item>
Result<Item> row_or(Result<std::optional<Item>> row, AppError missing) {
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(std::move(missing));
    return std::move(**row);
}

}  // namespace kestrune::db::rows
