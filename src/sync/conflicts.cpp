/*
 * Records what is lost when a received operation meets different data here, and settles earlier
 * records once a later write covers the same thing. Each recorder builds one kind of ConflictRow
 * and passes it to insert_conflict on the caller's connection, so the rows stand or fall with
 * whatever transaction the caller has open. Field conflicts come from a three-way comparison, key
 * by key, of the sender's base, its patch and the current row. The first database error ends the
 * call, and rows inserted before it stay for the caller to roll back.
 */
#include "sync/conflicts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_conflicts.hpp"
#include "sync/json_values.hpp"

namespace kestrune::sync {

namespace {

using db::queries::ConflictRow;

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

bool is_column(std::span<const std::string_view> columns, std::string_view key) {
    for (auto column : columns) {
        if (column == key) return true;
    }
    return false;
}

// The result refers into `object` or to a shared static null, so `object` must outlive it. An
// absent key and an explicit null look the same to callers.
const nlohmann::json& member_or_null(const nlohmann::json& object, const std::string& key) {
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    auto found = object.find(key);
    return found == object.end() ? kNull : *found;
}

}  // namespace

Result<void> record_field_conflicts(db::Connection& connection, const LocalOp& op,
                                    std::span<const std::string_view> columns, const nlohmann::json& base,
                                    const nlohmann::json& patch, const nlohmann::json& current) {
    if (!patch.is_object()) {
        return fail(AppError::invalid(fmt::format("{}: update payload 'patch' must be an object", op.entity)));
    }
    for (const auto& [key, received] : patch.items()) {
        if (!is_column(columns, key)) continue;
        const nlohmann::json& here = member_or_null(current, key);
        // Base 1, here 2, received 3 goes on to a possible conflict; base 2, here 2 means the
        // sender had seen this value, so replacing it loses nothing.
        if (json_equal(member_or_null(base, key), here)) continue;
        // Nothing is lost when the two values are the same, nor on a member whose own write the
        // value here is not (another member's earlier value gives way to a later one).
        if (json_equal(here, received)) continue;
        auto own = db::queries::field_last_written_here(connection, op.entity, op.entity_id, key, op.op_id);
        if (!own) return fail(own.error());
        // Three answers are possible: true, false or none. Just a definite false skips the key;
        // with no answer the conflict is still recorded.
        if (*own && !**own) continue;
        ConflictRow row{op.project_id, op.op_id, "field", op.entity, op.entity_id, key,
                        conflict_value_text(here), conflict_value_text(received), kLocal, op.actor};
        if (auto inserted = db::queries::insert_conflict(connection, row); !inserted) return inserted;
    }
    return {};
}

Result<void> record_delete_conflict(db::Connection& connection, const LocalOp& op, const nlohmann::json& patch) {
    ConflictRow row{op.project_id, op.op_id, "delete", op.entity, op.entity_id, std::nullopt,
                    compact_json(patch), std::nullopt, op.actor, kLocal};
    return db::queries::insert_conflict(connection, row);
}

Result<void> resolve_field_conflicts(db::Connection& connection, const LocalOp& op, std::string_view row_id,
                                     const nlohmann::json& patch) {
    if (!patch.is_object()) return {};
    for (const auto& [key, _] : patch.items()) {
        if (auto resolved = db::queries::resolve_field_conflicts(connection, op.project_id, op.entity, row_id, key);
            !resolved) {
            return resolved;
        }
    }
    return {};
}

Result<void> resolve_delete_conflicts(db::Connection& connection, const LocalOp& op, std::string_view row_id) {
    return db::queries::resolve_delete_conflicts(connection, op.project_id, op.entity, row_id);
}

// `target_id` is separate from `op.entity_id` because one reorder can miss several tasks, and each
// of them needs a row of its own.
Result<void> record_missing_target_conflict(db::Connection& connection, const LocalOp& op, std::string_view target_id,
                                            std::string losing_json) {
    ConflictRow row{op.project_id, op.op_id, "delete", op.entity, target_id, std::nullopt,
                    std::move(losing_json), std::nullopt, op.actor, kLocal};
    return db::queries::insert_conflict(connection, row);
}

Result<void> record_apply_failure(db::Connection& connection, const LocalOp& op, std::string_view failure) {
    // Looking first keeps an operation that fails again on a retry from adding a second row; the
    // first failure's text stays.
    auto recorded = db::queries::integrity_conflict_recorded(connection, op.project_id, op.op_id);
    if (!recorded) return fail(recorded.error());
    if (*recorded) return {};
    ConflictRow row{op.project_id, op.op_id, "integrity", op.entity, op.entity_id, std::nullopt,
                    std::string(failure), std::nullopt, "", kRemote};
    return db::queries::insert_conflict(connection, row);
}

}  // namespace kestrune::sync
