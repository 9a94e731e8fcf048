#include "sync/engine/snapshot_scope.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/entities.hpp"
#include "sync/op_builders.hpp"

namespace kestrune::sync::engine {

namespace {

// The created row as the rebuild left it, for the checks that read a new row's columns.
const nlohmann::json* created_row(const RowCapture& after, const HistoryChange& change) {
    const auto specs = row_specs();
    for (std::size_t position = 0; position < specs.size(); ++position) {
        if (specs[position].entity != change.entity_type) continue;
        auto found = after.find({position, change.entity_id});
        return found == after.end() ? nullptr : &found->second;
    }
    return nullptr;
}

// Whether only a maintainer may create this row (`row` none: not known).
bool create_needs_maintainer(std::string_view entity, const nlohmann::json* row) {
    static const nlohmann::json kNoPatch;
    // Created only where this member held no project row: the room's container, not a write.
    if (entity == "project") return false;
    const bool forbids = row && payload_row_has_forbids(nlohmann::json{{"row", *row}});
    return requires_maintainer(entity, OpKind::Create, kNoPatch, forbids, std::nullopt);
}

// Whether an operation making this change would be refused to an editor.
bool maintainer_only(const HistoryChange& change, const RowCapture& after) {
    static const nlohmann::json kNoPatch;
    if (change.event_type == "create") return create_needs_maintainer(change.entity_type, created_row(after, change));
    if (change.event_type == "delete") {
        return requires_maintainer(change.entity_type, OpKind::Delete, kNoPatch, false, std::nullopt);
    }
    const nlohmann::json patch = nlohmann::json{{change.field_changed.value_or(""), nullptr}};
    return requires_maintainer(change.entity_type, OpKind::Update, patch, false, std::nullopt);
}

std::string sealer_named(const std::optional<std::string>& sealer_capability) {
    return sealer_capability ? fmt::format("named {} by the gateway", *sealer_capability) : "not named by the gateway";
}

// Whether `row` moves the `updated_at` of the row as it stands here while leaving every other
// column as it is: no operation does.
bool updated_at_moved_alone(const RowSpec& spec, const nlohmann::json& here, const nlohmann::json& row) {
    const auto differs = [&](std::string_view column) {
        auto mine = here.find(column);
        auto theirs = row.find(column);
        return mine != here.end() && theirs != row.end() && *mine != *theirs;
    };
    if (!differs("updated_at")) return false;
    for (std::string_view column : spec.columns) {
        if (column == "id" || column == "created_at" || column == "updated_at" || column == "project_id") continue;
        if (differs(column)) return false;
    }
    return true;
}

}  // namespace

bool sealed_by_maintainer(const std::optional<std::string>& sealer_capability) {
    return sealer_capability == std::optional<std::string>("maintainer");
}

std::optional<AppError> snapshot_stamp_refusal(const std::optional<std::string>& sealer_capability,
                                               const wire::SnapshotState& state, const RowCapture& before,
                                               const CreatedStamps& created_here, bool checks_rows, std::int64_t upto_seq) {
    if (sealed_by_maintainer(sealer_capability)) return std::nullopt;
    const auto specs = row_specs();
    for (std::size_t position = 0; position < specs.size(); ++position) {
        auto table = state.tables.find(std::string(specs[position].entity));
        if (table == state.tables.end()) continue;
        for (const nlohmann::json& row : table->second) {
            if (!row.is_object() || !row.contains("id") || !row["id"].is_string()) continue;
            const std::string id = row["id"].get<std::string>();
            std::optional<std::string_view> stamp;
            const auto made = created_here.find({std::string(specs[position].entity), id});
            const auto theirs = row.find("created_at");
            if (made != created_here.end() && theirs != row.end() && *theirs != nlohmann::json(made->second)) stamp = "created_at";
            // Behind the floor, an `updated_at` moved alone may be a change and its undoing that this
            // member missed; and a row here may stand on an earlier snapshot's word alone.
            auto here = before.find({position, id});
            if (!stamp && checks_rows && here != before.end() &&
                updated_at_moved_alone(specs[position], here->second, row)) {
                stamp = "updated_at";
            }
            if (stamp) {
                return AppError::forbidden(fmt::format(
                    "NOT_PERMITTED: snapshot at seq {} would set {} of {} {}, which no operation of its sealer sets, "
                    "and its sealer is {}",
                    upto_seq, *stamp, specs[position].entity, id, sealer_named(sealer_capability)));
            }
        }
    }
    return std::nullopt;
}

std::optional<AppError> snapshot_scope_refusal(const std::optional<std::string>& sealer_capability,
                                               const std::vector<HistoryChange>& changes, const RowCapture& after,
                                               std::int64_t upto_seq) {
    if (sealed_by_maintainer(sealer_capability)) return std::nullopt;
    for (const HistoryChange& change : changes) {
        if (!maintainer_only(change, after)) continue;
        const std::string what = change.field_changed ? fmt::format("{} of {} {}", *change.field_changed,
                                                                    change.entity_type, change.entity_id)
                                                      : fmt::format("{} {}", change.entity_type, change.entity_id);
        return AppError::forbidden(fmt::format(
            "NOT_PERMITTED: snapshot at seq {} would {} {}, which only a maintainer may write, and its sealer is {}",
            upto_seq, change.event_type, what,
            sealer_named(sealer_capability)));
    }
    return std::nullopt;
}

}  // namespace kestrune::sync::engine
