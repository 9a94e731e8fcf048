/*
 * Finds the fields of a local row that still show a refused update's values and writes their
 * recorded `base` values back in one patch. The row and the device's pending updates are read
 * first, then each refused field is checked against both. The refused operation must have left the
 * pending ones by then, or its own patch would count as a later change and keep every field.
 */
#include "sync/engine/refused_update.hpp"

#include <string>

#include "db/connection.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_rows.hpp"
#include "sync/entities.hpp"
#include "sync/op_kinds.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kStampColumn = "updated_at";

// The pointer is into `payload` and holds only while that lives. A payload that is no object, and
// a member that is absent or no object, both give null.
const nlohmann::json* object_member(const nlohmann::json& payload, std::string_view name) {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(name);
    return found != payload.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

Result<nlohmann::json> take_back_refused_update(db::Connection& connection, const db::queries::OutboxRow& refused,
                                                const nlohmann::json& payload) {
    nlohmann::json back = nlohmann::json::object();
    if (refused.kind != op_kind_word(OpKind::Update)) return back;
    const RowSpec* spec = row_spec_for(refused.entity);
    const nlohmann::json* patch = object_member(payload, "patch");
    const nlohmann::json* base = object_member(payload, "base");
    if (!spec || !patch || !base) return back;
    auto current = read_row_json(connection, *spec, refused.entity_id);
    if (!current) return fail(current.error());
    if (!*current) return back;
    auto unsent = db::queries::pending_updates_of(connection, refused.entity, refused.entity_id);
    if (!unsent) return fail(unsent.error());
    // A pending payload that does not parse, or has no patch, counts as changing every field: what
    // it would write is unknown, so the field is left alone.
    const auto changed_later = [&](const std::string& name) {
        for (const auto& row : *unsent) {
            const auto later = nlohmann::json::parse(row.payload, nullptr, false);
            if (const auto* later_patch = object_member(later, "patch"); !later_patch || later_patch->contains(name)) return true;
        }
        return false;
    };
    // Booleans are kept as 0/1 and travel as JSON booleans: compared as stored, they would differ.
    const auto booleans = bool_columns(refused.entity);
    nlohmann::json now = std::move(**current);
    coerce_bool_columns(now, booleans);
    nlohmann::json refused_values = *patch;
    coerce_bool_columns(refused_values, booleans);
    for (const auto& [name, value] : refused_values.items()) {
        // The stamp is decided after the loop, and a field without a `base` value has nothing to
        // go back to.
        if (name == "id" || name == kStampColumn || !spec->has_column(name) || !base->contains(name)) continue;
        // With base "A" and refused value "B", a row that holds "B" goes back to "A", while a row
        // that holds "C" keeps it.
        if (!now.contains(name) || now[name] != value || changed_later(name)) continue;
        back[name] = (*base)[name];
    }
    // The stamp does not go back alone: with no field to restore, the row is not written.
    if (back.empty()) return back;
    // The row's stamp is the refused change's own while nothing of this device came after it.
    if (spec->has_column(kStampColumn) && base->contains(kStampColumn) && unsent->empty() &&
        now.value(kStampColumn, nlohmann::json()) == nlohmann::json(refused.created_at)) {
        back[kStampColumn] = (*base)[kStampColumn];
    }
    if (auto patched = db::queries::patch_row(connection, *spec, refused.entity_id, back); !patched) return fail(patched.error());
    return back;
}

}  // namespace kestrune::sync::engine
