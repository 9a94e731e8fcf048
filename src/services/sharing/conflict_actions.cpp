#include "services/sharing/conflict_actions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/spec_events.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "sync/apply.hpp"
#include "sync/entities.hpp"

namespace kestrune::services::sharing {

namespace {

struct KindActions {
    std::string_view kind;
    std::array<std::string_view, 2> actions;  // in the order a refusal lists them; empty: none
};

constexpr std::array<KindActions, 4> kKindActions{{
    {"field", {"keep_theirs", "restore_mine"}},
    {"delete", {"leave_deleted", "restore"}},
    {"rejected", {"dismiss", ""}},
    {"integrity", {"dismiss", ""}},
}};

std::unexpected<ResolveFailure> refuse(ResolveRefusal why, std::string message) {
    return std::unexpected<ResolveFailure>(RefusedResolve{why, std::move(message)});
}

std::unexpected<ResolveFailure> failed(AppError error) {
    return std::unexpected<ResolveFailure>(std::move(error));
}

// The database's own text, without the "database error: " a general conversion would add.
AppError internal_with_database_text(const AppError& error) {
    return AppError::internal(error.database() ? error.database()->message : error.payload_text());
}

std::string upper_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

// The same JSON text rule as the affinity's: one complete value, only JSON white space after it.
std::optional<nlohmann::json> whole_json(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The row a received create carried when it was settled against a row the room deleted: its
// `losing_value` is the operation's payload, {"row": {...}} naming the row's own id.
std::optional<nlohmann::json> row_of_settled_create(const Conflict& conflict) {
    if (!conflict.losing_value) return std::nullopt;
    auto payload = whole_json(*conflict.losing_value);
    if (!payload || !payload->is_object()) return std::nullopt;
    const auto row = payload->find("row");
    if (row == payload->end() || !row->is_object()) return std::nullopt;
    const auto id = row->find("id");
    if (id == row->end() || !id->is_string()) return std::nullopt;
    return *row;
}

// References whose rows are gone and whose deletion clears them (a decision's task) come back
// cleared, as that deletion left every row that named them.
Result<void> clear_gone_references(db::Connection& connection, const sync::RowSpec& spec, nlohmann::json& row) {
    auto references = db::queries::optional_row_references(connection, spec.table);
    if (!references) return fail(references.error());
    for (const auto& [column, parent] : *references) {
        const auto value = row.find(column);
        if (value == row.end() || !value->is_string()) continue;
        auto here = db::queries::table_holds_row(connection, parent, value->get<std::string>());
        if (!here) return fail(here.error());
        if (!*here) *value = nullptr;
    }
    return {};
}

std::string no_history_text(const sync::RowSpec& spec, std::string_view id) {
    return fmt::format("no version-history delete event carries the row JSON for {} {}", spec.entity, id);
}

// The row the version history's newest delete event of it kept, none when it kept none; a kept
// text that is not that row's (another id, not an object) is refused, as it would bring back a
// different record.
ResolveResult<std::optional<nlohmann::json>> row_from_history(const ConflictActionContext& context,
                                                              const sync::RowSpec& spec, const std::string& id) {
    // A RowSpec exists only for the twelve kinds, whose history name is their own.
    const std::string_view entity_type = sync::canonical_entity_name(spec.entity).value_or(spec.entity);
    auto kept = db::queries::newest_deleted_row_text(*context.version_db, entity_type, id);
    if (!kept) return failed(internal_with_database_text(kept.error()));
    if (!*kept) return std::optional<nlohmann::json>{};
    auto row = whole_json(**kept);
    if (!row || !row->is_object()) return refuse(ResolveRefusal::RowUnavailable, no_history_text(spec, id));
    const auto named = row->find("id");
    if (named == row->end() || !named->is_string() || named->get_ref<const std::string&>() != id) {
        return refuse(ResolveRefusal::RowUnavailable, no_history_text(spec, id));
    }
    return row;
}

// Creates the row again through the write road, as an operation of the conflict's project.
ResolveResult<bool> recreate_row(const ConflictActionContext& context, const sync::RowSpec& spec, nlohmann::json row,
                                 const std::string& named_id) {
    // The id comes from the room: the history may hold a row of that id from another project of
    // this computer, which must neither come back under this project nor be sent to its room. The
    // check runs on the recreated row inside the create's transaction, so a foreign row is undone.
    bool foreign = false;
    const std::string row_id = row["id"].get<std::string>();
    const sync::AlongsideWrite own_project_only = [&](db::Connection& connection) -> Result<void> {
        auto owned = sync::check_row_ownership(connection, spec, row_id, context.project_id);
        if (!owned) foreign = true;
        return owned;
    };
    auto written = context.road.create(context.db, context.project_id, spec.entity, std::move(row), context.actor, {},
                                       own_project_only);
    if (!written && foreign) return refuse(ResolveRefusal::RowUnavailable, no_history_text(spec, named_id));
    if (!written) {
        return std::unexpected<ResolveFailure>(FailedRestoreWrite{RestoreWrite::Row, std::string(spec.entity), named_id,
                                                                  std::move(written.error())});
    }
    return true;
}

// A settled create that names the row the room deleted through a reference it cannot stand
// without (a comment's task): restoring the conflict undoes that deletion, so the row comes back
// first, from the history.
ResolveResult<void> restore_required_parent(const ConflictActionContext& context, const sync::RowSpec& spec,
                                            const nlohmann::json& row, const std::string& gone_id) {
    auto references = db::queries::row_references(context.db, spec.table);
    if (!references) return failed(std::move(references.error()));
    for (const auto& [column, table] : *references) {
        const auto value = row.find(column);
        if (value == row.end() || !value->is_string() || value->get_ref<const std::string&>() != gone_id) continue;
        const auto specs = sync::row_specs();
        const auto parent = std::find_if(specs.begin(), specs.end(), [&](const sync::RowSpec& s) { return s.table == table; });
        if (parent == specs.end()) continue;
        auto here = db::queries::table_holds_row(context.db, table, gone_id);
        if (!here) return failed(std::move(here.error()));
        if (*here) return {};
        auto kept = row_from_history(context, *parent, gone_id);
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (!*kept) return refuse(ResolveRefusal::RowUnavailable, no_history_text(*parent, gone_id));
        auto remade = recreate_row(context, *parent, std::move(**kept), gone_id);
        if (!remade) return std::unexpected(std::move(remade.error()));
        return {};
    }
    return {};
}

}  // namespace

ResolveResult<void> validate_conflict_action(std::string_view action, std::string_view kind) {
    const auto entry = std::find_if(kKindActions.begin(), kKindActions.end(),
                                    [&](const KindActions& k) { return k.kind == kind; });
    if (entry == kKindActions.end()) {
        return failed(AppError::internal(fmt::format("sync_conflict has unknown kind '{}'", kind)));
    }
    std::string allowed;
    for (std::string_view candidate : entry->actions) {
        if (candidate.empty()) continue;
        if (candidate == action) return {};
        if (!allowed.empty()) allowed += ", ";
        allowed += candidate;
    }
    return refuse(ResolveRefusal::BadAction,
                  fmt::format("action '{}' is not valid for a '{}' conflict (allowed: {})", action, kind, allowed));
}

nlohmann::json coerce_to_column_affinity(const std::optional<std::string>& declared_type,
                                         const std::optional<std::string>& value) {
    if (!value) return nullptr;
    if (declared_type) {
        const std::string type = upper_ascii(*declared_type);
        const bool integer = type.find("INT") != std::string::npos;
        const bool text = type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
                          type.find("TEXT") != std::string::npos;
        if (!integer && text) return *value;
    }
    if (auto parsed = whole_json(*value)) return std::move(*parsed);
    return *value;
}

ResolveResult<bool> restore_mine_field(const ConflictActionContext& context, const Conflict& conflict) {
    if (!conflict.field) {
        return failed(AppError::internal(fmt::format("field conflict {} has no 'field' column", conflict.id)));
    }
    const std::string& field = *conflict.field;
    const auto* spec = sync::row_spec_for(conflict.entity);
    if (!spec) return failed(AppError::internal(fmt::format("no RowSpec for entity '{}'", conflict.entity)));
    if (field == "id" || !spec->has_column(field)) {
        return refuse(ResolveRefusal::BadAction,
                      fmt::format("'{}' is not a restorable column of '{}'", field, conflict.entity));
    }
    auto row = sync::read_row_json(context.db, *spec, conflict.entity_id);
    if (!row) return failed(std::move(row.error()));
    if (!*row) {
        return refuse(ResolveRefusal::RowUnavailable,
                      fmt::format("{} {} no longer exists locally, so its field cannot be restored", conflict.entity,
                                  conflict.entity_id));
    }
    auto declared = db::queries::read_declared_column_type(context.db, spec->table, field);
    if (!declared) return failed(internal_with_database_text(declared.error()));

    nlohmann::json patch = nlohmann::json::object();
    patch[field] = coerce_to_column_affinity(*declared, conflict.losing_value);
    // Booleans are kept as 0/1 but travel as JSON booleans: compared as stored, a restored `false`
    // would differ from a stored 0 and build an operation that changes nothing.
    const auto booleans = sync::bool_columns(conflict.entity);
    sync::coerce_bool_columns(**row, booleans);
    sync::coerce_bool_columns(patch, booleans);

    auto written = context.road.update(context.db, context.project_id, conflict.entity, conflict.entity_id,
                                       std::move(patch), std::move(**row), context.actor);
    if (!written) {
        return std::unexpected<ResolveFailure>(
            FailedRestoreWrite{RestoreWrite::Field, conflict.entity, conflict.entity_id, std::move(written.error())});
    }
    return written->recorded;
}

ResolveResult<bool> restore_deleted_row(const ConflictActionContext& context, const Conflict& conflict) {
    const auto* spec = sync::row_spec_for(conflict.entity);
    if (!spec) return failed(AppError::internal(fmt::format("no RowSpec for entity '{}'", conflict.entity)));
    auto existing = sync::read_row_json(context.db, *spec, conflict.entity_id);
    if (!existing) return failed(std::move(existing.error()));
    if (*existing) return false;
    if (!context.version_db) return failed(AppError::unavailable("the version history database is not open"));

    auto kept = row_from_history(context, *spec, conflict.entity_id);
    if (!kept) return std::unexpected(std::move(kept.error()));
    std::optional<nlohmann::json> row = std::move(*kept);
    if (!row) {
        // Never held here: a received create kept out by the deletion of a row it named. Its
        // own row is what the conflict's losing value holds.
        row = row_of_settled_create(conflict);
        if (!row) return refuse(ResolveRefusal::RowUnavailable, no_history_text(*spec, conflict.entity_id));
        auto here = sync::read_row_json(context.db, *spec, (*row)["id"].get<std::string>());
        if (!here) return failed(std::move(here.error()));
        if (*here) return false;
        if (auto cleared = clear_gone_references(context.db, *spec, *row); !cleared) return failed(std::move(cleared.error()));
        if (auto parent = restore_required_parent(context, *spec, *row, conflict.entity_id); !parent) {
            return std::unexpected(std::move(parent.error()));
        }
    }
    return recreate_row(context, *spec, std::move(*row), conflict.entity_id);
}

}  // namespace kestrune::services::sharing
