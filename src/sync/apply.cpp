#include "sync/apply.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/receipt_owed.hpp"
#include "db/queries/sync_awaited_rows.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/conflicts.hpp"
#include "sync/json_values.hpp"
#include "sync/post_effects.hpp"
#include "sync/projection.hpp"

namespace kestrune::sync {

namespace {

constexpr const char* kCreatedAt = "created_at";

using db::queries::RowOwner;

const nlohmann::json* payload_member(const LocalOp& op, std::string_view key) {
    if (!op.payload.is_object()) return nullptr;
    auto found = op.payload.find(key);
    return found == op.payload.end() ? nullptr : &*found;
}

std::string text_or_empty(const nlohmann::json& row, std::string_view key) {
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Result<void> check_owner(const RowOwner& owner, std::string_view entity, std::string_view id,
                         std::string_view project_id) {
    switch (owner.state) {
        case RowOwner::State::NoRow: return {};
        case RowOwner::State::Global:
            return fail(AppError::invalid(fmt::format(
                "{}/{}: remote content for project {} targets a global (project-less) row", entity, id, project_id)));
        case RowOwner::State::Project:
            if (owner.project_id == project_id) return {};
            return fail(AppError::invalid(fmt::format("{}/{}: remote content for project {} targets a row of another project ({})",
                                                      entity, id, project_id, owner.project_id)));
    }
    return {};
}

// The rows a received row names through its reference columns (those among `values`) must be
// absent (the column's own reference fails then), or rows of the operation's project.
Result<void> check_row_references(db::Connection& connection, const RowSpec& spec, const nlohmann::json& values,
                                  std::string_view project_id) {
    if (!values.is_object()) return {};
    for (const auto& reference : db::queries::row_references(spec)) {
        auto value = values.find(reference.column);
        if (value == values.end() || !value->is_string()) continue;
        const RowSpec* target = row_spec_for(reference.target_entity);
        const std::string target_id = value->get<std::string>();
        auto owner = db::queries::row_owner(connection, *target, target_id);
        if (!owner) return fail(owner.error());
        if (*owner) {
            if (auto ok = check_owner(**owner, target->entity, target_id, project_id); !ok) return ok;
        }
    }
    return {};
}

// A task whose status this device moved drags the project's active task along.
Result<void> follow_status_change(db::Connection& connection, const LocalOp& op, bool remote,
                                  const nlohmann::json& patch, const std::optional<nlohmann::json>& row_before) {
    if (op.entity != "task" || !patch.is_object() || !row_before) return {};
    auto status = patch.find("status");
    if (status == patch.end() || !status->is_string()) return {};
    return follow_active_task(connection, remote, text_or_empty(*row_before, "phase_id"), op.entity_id,
                              text_or_empty(*row_before, "status"), status->get_ref<const std::string&>());
}

Result<void> insert_checked(db::Connection& connection, const RowSpec& spec, std::string_view id,
                            const nlohmann::json& row, std::span<const ExtraColumn> extra) {
    if (!row.is_object()) return fail(AppError::invalid(fmt::format("{}: row payload must be a JSON object", spec.entity)));
    return db::queries::insert_row(connection, spec, id, row, extra);
}

Result<void> patch_checked(db::Connection& connection, const RowSpec& spec, std::string_view id,
                           const nlohmann::json& patch) {
    if (!patch.is_object()) return fail(AppError::invalid(fmt::format("{}: patch payload must be a JSON object", spec.entity)));
    return db::queries::patch_row(connection, spec, id, patch);
}

// A row's `created_at` is its create's: no other operation sets it, so one that differs here came
// from a snapshot's sealer (an editor's part a newcomer took before the log), not from the room.
Result<void> take_created_stamp(db::Connection& connection, const RowSpec& spec, const LocalOp& op,
                                const nlohmann::json& existing) {
    const nlohmann::json* row = payload_member(op, "row");
    if (!row || !row->is_object() || !spec.has_column(kCreatedAt)) return {};
    const auto stamp = row->find(kCreatedAt);
    const auto here = existing.find(kCreatedAt);
    if (stamp == row->end() || !stamp->is_string() || here == existing.end() || *here == *stamp) return {};
    return patch_checked(connection, spec, op.entity_id, nlohmann::json{{kCreatedAt, *stamp}});
}

// What operations that come later in the room than `op` already wrote to its row here: the room
// sequenced them after it (this member's own acknowledged ones among them), or this member has not
// sent them yet (they reach the room after anything it has taken in).
struct LaterWrites {
    std::set<std::string> columns;         // set by a sequenced later update
    std::set<std::string> unsent_columns;  // set by an update of this member's not sequenced yet
    bool row_changed = false;              // the row's `updated_at` is theirs, not `op`'s
};

// Adds the columns a stored update's patch sets; false for a payload with no readable patch.
bool add_patched_columns(const std::string& stored_payload, std::set<std::string>& columns) {
    const auto payload = nlohmann::json::parse(stored_payload, nullptr, false);
    const nlohmann::json* patch = payload.is_object() && payload.contains("patch") ? &payload["patch"] : nullptr;
    if (!patch || !patch->is_object()) return false;
    for (const auto& member : patch->items()) columns.insert(member.key());
    return true;
}

Result<LaterWrites> later_writes_of_row(db::Connection& connection, const LocalOp& op) {
    LaterWrites writes;
    if (op.seq) {
        auto later = db::queries::updates_sequenced_after(connection, op.entity, op.entity_id, *op.seq);
        if (!later) return fail(later.error());
        for (const auto& row : *later) {
            if (add_patched_columns(row.payload, writes.columns)) writes.row_changed = true;
        }
    }
    auto unsent = db::queries::pending_updates_of(connection, op.entity, op.entity_id);
    if (!unsent) return fail(unsent.error());
    for (const auto& row : *unsent) add_patched_columns(row.payload, writes.unsent_columns);
    if (!unsent->empty()) writes.row_changed = true;
    return writes;
}

// A row laid from an editor's part holds what only that editor vouched for, in any field: the
// log's create writes it whole, as a member that took the log in order holds it. What operations
// later in the room already wrote to it stays: the room's updates sequenced after the create, and
// this member's own edits not sequenced yet (they reach the room after it and come back in order).
Result<ApplyResult> rewrite_laid_row(db::Connection& connection, const RowSpec& spec, const LocalOp& op,
                                     std::span<const std::string> cleared) {
    const nlohmann::json* row = payload_member(op, "row");
    if (!row || !row->is_object()) return fail(AppError::invalid(fmt::format("{}: create payload missing 'row'", op.entity)));
    nlohmann::json received = inject_project_id(spec, op.project_id, strip_local_columns(op.entity, *row));
    clear_columns(received, cleared);
    auto later = later_writes_of_row(connection, op);
    if (!later) return fail(later.error());
    std::vector<std::string> kept(later->columns.begin(), later->columns.end());
    kept.insert(kept.end(), later->unsent_columns.begin(), later->unsent_columns.end());
    if (later->row_changed) kept.emplace_back("updated_at");
    for (const auto& [column, _] : local_only_columns(op.entity)) kept.push_back(column);
    if (auto written = db::queries::rewrite_row(connection, spec, op.entity_id, received, kept); !written) {
        return fail(written.error());
    }
    if (auto owned = check_row_ownership(connection, spec, op.entity_id, op.project_id); !owned) return fail(owned.error());
    if (auto refs = check_row_references(connection, spec, received, op.project_id); !refs) return fail(refs.error());
    return ApplyResult{std::nullopt, ApplyOutcome::Applied, {}};
}

Result<ApplyResult> apply_create(db::Connection& connection, const RowSpec& spec, const LocalOp& op, bool remote,
                                 std::span<const ExtraColumn> local_columns, std::span<const std::string> cleared,
                                 ReceivedOrder order) {
    if (remote) {
        auto existing = read_row_json(connection, spec, op.entity_id);
        if (!existing) return fail(existing.error());
        // A received create never overwrites or merges into a row that is already here, but for
        // one laid from an editor's part, and for the stamp only it sets.
        if (*existing) {
            auto laid = db::queries::laid_unvouched(connection, op.project_id, op.entity, op.entity_id);
            if (!laid) return fail(laid.error());
            if (*laid) return rewrite_laid_row(connection, spec, op, cleared);
            if (auto stamped = take_created_stamp(connection, spec, op, **existing); !stamped) return fail(stamped.error());
            return ApplyResult{std::nullopt, ApplyOutcome::Skipped, {}};
        }
        // Deleted here by an operation later in the room (a row laid from a snapshot that this
        // member deleted before the create came): the delete stands, as it does in the room. Laid
        // again in the room's order, that delete comes after the create, and what the room did
        // between the two (an edge moved to the row) needs the row there.
        if (op.seq && order == ReceivedOrder::AsArrived) {
            auto deleted = db::queries::deleted_after(connection, op.entity, op.entity_id, *op.seq);
            if (!deleted) return fail(deleted.error());
            if (*deleted) return ApplyResult{std::nullopt, ApplyOutcome::Skipped, {}};
        }
    }
    const nlohmann::json* row = payload_member(op, "row");
    if (!row) return fail(AppError::invalid(fmt::format("{}: create payload missing 'row'", op.entity)));
    std::vector<ExtraColumn> extra;
    nlohmann::json received;
    if (remote) {
        received = inject_project_id(spec, op.project_id, strip_local_columns(op.entity, *row));
        clear_columns(received, cleared);
        row = &received;
        const auto local_only = local_only_columns(op.entity);
        extra.assign(local_only.begin(), local_only.end());
    }
    extra.insert(extra.end(), local_columns.begin(), local_columns.end());
    if (auto inserted = insert_checked(connection, spec, op.entity_id, *row, extra); !inserted) return fail(inserted.error());
    if (remote) {
        if (auto owned = check_row_ownership(connection, spec, op.entity_id, op.project_id); !owned) return fail(owned.error());
        if (auto refs = check_row_references(connection, spec, *row, op.project_id); !refs) return fail(refs.error());
        if (auto resolved = resolve_delete_conflicts(connection, op, op.entity_id); !resolved) return fail(resolved.error());
    }
    return ApplyResult{std::nullopt, ApplyOutcome::Applied, {}};
}

Result<ApplyResult> apply_local_update(db::Connection& connection, const RowSpec& spec, const LocalOp& op,
                                       const nlohmann::json& patch) {
    auto before = read_row_json(connection, spec, op.entity_id);
    if (!before) return fail(before.error());
    const nlohmann::json stamped = stamp_updated_at(spec, patch, op.created_at);
    if (auto patched = patch_checked(connection, spec, op.entity_id, stamped); !patched) return fail(patched.error());
    if (auto followed = follow_status_change(connection, op, false, patch, *before); !followed) return fail(followed.error());
    return ApplyResult{std::move(*before), ApplyOutcome::Applied, {}};
}

Result<ApplyResult> apply_received_update(db::Connection& connection, const RowSpec& spec, const LocalOp& op,
                                          const nlohmann::json& received_patch, std::span<const std::string> cleared) {
    // A received update never re-parents a row through its own project_id.
    nlohmann::json patch = strip_local_columns(op.entity, received_patch);
    if (patch.is_object()) patch.erase("project_id");
    clear_columns(patch, cleared);
    // The room's order decides every field, whatever order the frames arrive in: an update the
    // room sequenced before one already here never overwrites what that one wrote, and is applied
    // under it (its other fields still land).
    auto later = later_writes_of_row(connection, op);
    if (!later) return fail(later.error());
    if (patch.is_object()) {
        for (const auto& column : later->columns) patch.erase(column);
    }
    auto current = read_row_json(connection, spec, op.entity_id);
    if (!current) return fail(current.error());
    if (!*current) {
        // Deleted here (or never arrived): the deletion stands and the update is kept as a conflict.
        if (auto kept = record_delete_conflict(connection, op, patch); !kept) return fail(kept.error());
        return ApplyResult{std::nullopt, ApplyOutcome::Applied, {}};
    }
    if (auto owned = check_row_ownership(connection, spec, op.entity_id, op.project_id); !owned) return fail(owned.error());
    static const nlohmann::json kNoBase;
    const nlohmann::json* base = payload_member(op, "base");
    if (auto resolved = resolve_field_conflicts(connection, op, op.entity_id, patch); !resolved) return fail(resolved.error());
    // The sender's base carries booleans as JSON booleans; the row here holds them as 0/1.
    nlohmann::json here = **current;
    coerce_bool_columns(here, bool_columns(op.entity));
    if (auto kept = record_field_conflicts(connection, op, spec.columns, base ? *base : kNoBase, patch, here); !kept) {
        return fail(kept.error());
    }
    nlohmann::json stamped = stamp_updated_at(spec, patch, op.created_at);
    if (later->row_changed && stamped.is_object()) stamped.erase("updated_at");
    if (auto patched = patch_checked(connection, spec, op.entity_id, stamped); !patched) return fail(patched.error());
    if (auto owned = check_row_ownership(connection, spec, op.entity_id, op.project_id); !owned) return fail(owned.error());
    if (auto refs = check_row_references(connection, spec, stamped, op.project_id); !refs) return fail(refs.error());
    if (auto followed = follow_status_change(connection, op, true, patch, *current); !followed) return fail(followed.error());
    return ApplyResult{std::move(*current), ApplyOutcome::Applied, {}};
}

Result<ApplyResult> apply_delete(db::Connection& connection, const RowSpec& spec, const LocalOp& op, bool remote) {
    auto before = read_row_json(connection, spec, op.entity_id);
    if (!before) return fail(before.error());
    if (remote) {
        if (auto owned = check_row_ownership(connection, spec, op.entity_id, op.project_id); !owned) return fail(owned.error());
    }
    auto removed = db::queries::delete_row(connection, spec, op.entity_id);
    if (!removed) return fail(removed.error());
    return ApplyResult{std::move(*before), *removed ? ApplyOutcome::Applied : ApplyOutcome::DeleteNoop, {}};
}

bool is_append_only(std::string_view entity) { return entity == "task_report" || entity == "task_comment"; }

}  // namespace

void clear_columns(nlohmann::json& values, std::span<const std::string> cleared) {
    for (const auto& column : cleared) {
        if (values.is_object() && values.contains(column)) values[column] = nullptr;
    }
}

db::queries::SyncOpRow sync_op_row(const LocalOp& op, bool remote) {
    db::queries::SyncOpRow row;
    row.op_id = op.op_id;
    row.project_id = op.project_id;
    row.device_id = op.device_id;
    row.counter = op.counter;
    if (remote) row.seq = op.seq;
    row.kind = op_kind_word(op.kind);
    row.entity = op.entity;
    row.entity_id = op.entity_id;
    row.payload = compact_json(op.payload);
    row.actor = op.actor;
    row.actor_detail = op.actor_detail;
    row.created_at = op.created_at;
    return row;
}

Result<void> check_row_ownership(db::Connection& connection, const RowSpec& spec, std::string_view id,
                                 std::string_view project_id) {
    auto owner = db::queries::row_owner(connection, spec, id);
    if (!owner) return fail(owner.error());
    if (!*owner) return fail(AppError::invalid(fmt::format("{}: no project ownership rule", spec.entity)));
    return check_owner(**owner, spec.entity, id, project_id);
}

nlohmann::json inject_project_id(const RowSpec& spec, std::string_view project_id, const nlohmann::json& row) {
    if (!spec.has_column("project_id")) return row;
    nlohmann::json bound = row.is_object() ? row : nlohmann::json::object();
    bound["project_id"] = std::string(project_id);
    return bound;
}

nlohmann::json stamp_updated_at(const RowSpec& spec, const nlohmann::json& patch, std::string_view timestamp) {
    // A context node's `updated_at` is the time of its content as the page and agents know it
    // (the architecture document answers it unchanged across edits): updates never move it.
    if (!spec.has_column("updated_at") || spec.entity == "context_node") return patch;
    nlohmann::json stamped = patch.is_object() ? patch : nlohmann::json::object();
    if (!stamped.contains("updated_at")) stamped["updated_at"] = std::string(timestamp);
    return stamped;
}

Result<ApplyResult> apply_op_to_rows(db::Connection& connection, const LocalOp& op, bool remote,
                                     std::span<const ExtraColumn> local_columns, std::span<const std::string> cleared_references,
                                     ReceivedOrder order) {
    if (op.kind == OpKind::Domain) {
        auto changes = apply_domain_op(connection, op, remote);
        if (!changes) return fail(changes.error());
        return ApplyResult{std::nullopt, ApplyOutcome::Applied, std::move(*changes)};
    }
    const RowSpec* spec = row_spec_for(op.entity);
    if (!spec) return fail(AppError::invalid(fmt::format("no RowSpec for entity: {}", op.entity)));
    switch (op.kind) {
        case OpKind::Create: return apply_create(connection, *spec, op, remote, local_columns, cleared_references, order);
        case OpKind::Update: {
            const nlohmann::json* patch = payload_member(op, "patch");
            if (!patch) return fail(AppError::invalid(fmt::format("{}: update payload missing 'patch'", op.entity)));
            return remote ? apply_received_update(connection, *spec, op, *patch, cleared_references)
                          : apply_local_update(connection, *spec, op, *patch);
        }
        case OpKind::Delete: return apply_delete(connection, *spec, op, remote);
        case OpKind::Domain: break;
    }
    return fail(AppError::internal("unreachable operation kind"));
}

Result<ApplyOutcome> apply_local_op(const ApplyContext& context, const LocalOp& op, bool remote,
                                    std::span<const ExtraColumn> local_columns) {
    if (auto known = ensure_known_entity(op.entity); !known) return fail(known.error());
    if (is_append_only(op.entity) && (op.kind == OpKind::Update || op.kind == OpKind::Delete)) {
        return fail(AppError::invalid(
            fmt::format("{}: append-only entity, {} ops are not permitted", op.entity, op_kind_title(op.kind))));
    }
    if (!local_columns.empty() && op.kind != OpKind::Create) {
        return fail(AppError::invalid(fmt::format("{}: apply_with_local_columns only supports create ops (got {})",
                                                  op.entity, op_kind_title(op.kind))));
    }
    // Outside the transaction: a redelivered operation costs one indexed lookup.
    auto recorded = db::queries::sync_op_recorded(context.db, op.op_id);
    if (!recorded) return fail(recorded.error());
    if (*recorded) return ApplyOutcome::Skipped;

    auto transaction = context.open_transaction
                           ? Result<db::queries::ApplyTransaction>(std::move(*context.open_transaction))
                           : db::queries::ApplyTransaction::begin(context.db);
    if (!transaction) return fail(transaction.error());
    const RowSpec* spec = row_spec_for(op.entity);
    auto applied = remote && context.row_taken_along && op.kind == OpKind::Update && spec
                       ? apply_delete(context.db, *spec, op, remote)
                       : apply_op_to_rows(context.db, op, remote, local_columns, context.cleared_references);
    if (!applied) return fail(applied.error());  // the guard rolls back
    if (auto stored = db::queries::insert_sync_op(context.db, sync_op_row(op, remote)); !stored) return fail(stored.error());
    if (auto owed = applied->row_before ? owed_receipt_trigger(op, remote, applied->row_before) : std::nullopt) {
        // The build is queued after the commit, in memory; the mark outlives a stop in between.
        if (auto marked = db::queries::mark_receipt_owed(context.db, op.project_id, op.entity_id,
                                                         receipt_trigger_word(*owed), op.created_at);
            !marked) {
            return fail(marked.error());
        }
    }
    if (context.alongside && !remote) {
        if (auto written = context.alongside(context.db); !written) return fail(written.error());
    }
    if (context.alongside_received && remote) {
        if (auto written = context.alongside_received(context.db); !written) return fail(written.error());
    }
    const bool changed_a_row = applied->outcome == ApplyOutcome::Applied &&
                               !(op.kind == OpKind::Update && !applied->row_before);
    if (changed_a_row) write_search_entry(context.db, op);
    // The history's events commit with a write of its own; inside a caller's transaction, whose
    // commit is not this one, they go to the history directly.
    const bool staged = changed_a_row && context.version_db && !transaction->nested();
    if (staged) stage_spec_events(context.db, op, applied->row_before, applied->changes);
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());

    if (changed_a_row) {
        if (staged) {
            deliver_spec_events(context.db, *context.version_db);
        } else if (context.version_db) {
            project_spec_events(*context.version_db, op, applied->row_before, applied->changes);
        }
        run_post_commit_effects(PostCommitContext{context.db, context.version_db, context.data_dir, remote}, op,
                                applied->row_before);
    }
    return applied->outcome;
}

}  // namespace kestrune::sync
