#include "db/rollback/row_upsert.hpp"

namespace kestrune::db::rollback {

Result<std::int64_t> run_held(Statement& statement, std::span<const Value> values) {
    int index = 1;
    for (const Value& value : values) statement.bind(index++, value);
    auto changed = statement.run();
    statement.reset();
    return changed;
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
