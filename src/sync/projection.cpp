#include "sync/projection.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_spec_events.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "sync/entities.hpp"
#include "sync/json_values.hpp"

namespace kestrune::sync {

namespace {

using db::queries::SpecEventRow;

// The projection only needs to know that the row was written.
Result<void> logged(Result<std::int64_t> written) {
    if (!written) return fail(std::move(written.error()));
    return {};
}

constexpr std::string_view kTarget = "kestrune_lib::services::sync::projection";

SpecEventRow event_of(const LocalOp& op, std::string_view entity, std::string_view event_type) {
    SpecEventRow row;
    row.entity_type = entity;
    row.entity_id = op.entity_id;
    row.event_type = event_type;
    row.actor = op.actor;
    row.actor_detail = op.actor_detail;
    row.op_id = op.op_id;
    return row;
}

const nlohmann::json* payload_member(const LocalOp& op, std::string_view key) {
    if (!op.payload.is_object()) return nullptr;
    auto found = op.payload.find(key);
    return found == op.payload.end() ? nullptr : &*found;
}

Result<void> project_update(db::Connection& version_db, const LocalOp& op, std::string_view entity) {
    const nlohmann::json* patch = payload_member(op, "patch");
    if (!patch) return fail(AppError::invalid(fmt::format("{}: update payload missing 'patch'", op.entity)));
    if (!patch->is_object()) {
        return fail(AppError::invalid(fmt::format("{}: update payload 'patch' must be an object", op.entity)));
    }
    static const nlohmann::json kNull;
    const nlohmann::json* base = payload_member(op, "base");
    for (const auto& [field, after] : patch->items()) {
        const nlohmann::json* before = &kNull;
        if (base && base->is_object()) {
            if (auto found = base->find(field); found != base->end()) before = &*found;
        }
        if (json_equal(*before, after)) continue;
        SpecEventRow row = event_of(op, entity, "update");
        row.field_changed = field;
        row.old_value = event_value_text(*before);
        row.new_value = event_value_text(after);
        if (auto written = db::queries::log_spec_event(version_db, row); !written) return fail(written.error());
    }
    return {};
}

Result<void> project(db::Connection& version_db, const LocalOp& op, std::string_view entity,
                     const std::optional<nlohmann::json>& row_before, std::span<const FieldChange> changes) {
    switch (op.kind) {
        case OpKind::Create: {
            const nlohmann::json* row = payload_member(op, "row");
            if (!row) return fail(AppError::invalid(fmt::format("{}: create payload missing 'row'", op.entity)));
            SpecEventRow event = event_of(op, entity, "create");
            event.new_value = compact_json(*row);
            return logged(db::queries::log_spec_event(version_db, event));
        }
        case OpKind::Update: return project_update(version_db, op, entity);
        case OpKind::Delete: {
            SpecEventRow event = event_of(op, entity, "delete");
            if (row_before) event.old_value = compact_json(*row_before);
            return logged(db::queries::log_spec_event(version_db, event));
        }
        case OpKind::Domain:
            for (const FieldChange& change : changes) {
                SpecEventRow event = event_of(op, entity, "update");
                event.entity_id = change.entity_id;
                event.field_changed = change.field;
                event.old_value = change.old_value;
                event.new_value = change.new_value;
                if (auto written = db::queries::log_spec_event(version_db, event); !written) return fail(written.error());
            }
            return {};
    }
    return {};
}

}  // namespace

void project_spec_events(db::Connection& version_db, const LocalOp& op, const std::optional<nlohmann::json>& row_before,
                         std::span<const FieldChange> changes) {
    const auto entity = canonical_entity_name(op.entity);
    if (!entity) return;
    // One transaction for all the events of one operation: a reorder of 500 tasks is 500 events,
    // and each on its own commit waited for its own sync to disk.
    auto projected = db::in_savepoint(version_db, "spec_event_projection",
                                      {kTarget, "spec_event projection: savepoint not rolled back"},
                                      [&] { return project(version_db, op, *entity, row_before, changes); });
    if (!projected) {
        logging::warn(kTarget, "spec_event projection failed; continuing (best-effort)",
                      {{"error", projected.error().to_string()},
                       {"entity", op.entity},
                       {"entity_id", op.entity_id},
                       {"op_id", op.op_id}});
    }
}

}  // namespace kestrune::sync
