/*
 * Gathers one project's sync state into the view its badge shows, from the database and from the
 * registry's running engine. The `sync_state` row comes first, as it yields the room's id that
 * most later reads need; then the counts, the causes that keep the project out of step, and
 * `in_step`, which is drawn from all of these. Any failed read ends the whole view with its error,
 * so a partly filled one is never returned. The key store is asked last, once the database's lock
 * is released, and only for an offline project.
 */
#include "sync/engine/status_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/sync_awaited_rows.hpp"
#include "db/queries/sync_held_ops.hpp"
#include "db/queries/sync_out_of_step.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "db/queries/sync_state.hpp"
#include "platform/keystore.hpp"
#include "sync/engine/held_ops.hpp"
#include "sync/engine/snapshot_bootstrap.hpp"
#include "sync/engine/status.hpp"
#include "sync/engine_registry.hpp"
#include "sync/entities.hpp"
#include "sync/seal/device_keys.hpp"

namespace kestrune::sync::engine {

namespace {

// The badge's own reads fail with the database's text alone; the conflict count, read by the
// shared conflict queries, keeps the general "database error: " form.
AppError with_database_text(AppError error) {
    if (const auto* db_error = error.database()) return AppError::internal(db_error->message);
    return error;
}

// Only exactly 1 takes the singular: 0 gives "0 changes", 1 gives "1 change".
std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Whether a refused change of this device still stands here: the row its create made is here, the
// row its delete took is gone, or it changed what a domain change changes.
Result<bool> refusal_stands(db::Connection& connection, const db::queries::KeptRefusal& refusal) {
    // There is no single row to look for, so a domain refusal counts as standing for as long as it
    // is kept.
    if (refusal.kind == "domain") return true;
    const RowSpec* spec = row_spec_for(refusal.entity);
    // An entity without a row spec names no table to look in; its refusal is passed over rather
    // than failing the view.
    if (!spec) return false;
    auto here = db::queries::table_holds_row(connection, spec->table, refusal.entity_id);
    if (!here) return fail(here.error());
    // Every kind but "create" is read as a delete here. A refused delete whose row is back gives
    // false, as the member no longer differs from the room in it.
    return refusal.kind == "create" ? *here : !*here;
}

// The refused changes that stand here, in words with the first of them; none when none does.
Result<std::optional<OutOfStep>> refused_changes_here(db::Connection& connection, const std::string& project_id) {
    auto kept = db::queries::kept_refusals(connection, project_id);
    if (!kept) return fail(kept.error());
    std::int64_t standing = 0;
    // Points into `kept`, which must stay alive and unchanged until the text is built.
    const db::queries::KeptRefusal* first = nullptr;
    for (const auto& refusal : *kept) {
        auto stands = refusal_stands(connection, refusal);
        if (!stands) return fail(stands.error());
        if (!*stands) continue;
        // The old count is tested, so only the first standing refusal is remembered. With three
        // refusals of which the second and third stand, `first` is the second and `standing` ends
        // at 2.
        if (standing++ == 0) first = &refusal;
    }
    if (!first) return std::optional<OutOfStep>{};
    return std::optional<OutOfStep>{OutOfStep{
        std::string(kOutOfStepRefusedChange),
        fmt::format("{} of this member the room refused for good {} here only, the first the {} of {} {} ({}): the "
                    "other members do not have {}; undo {} here to be in step again",
                    counted(standing, "change", "changes"), standing == 1 ? "stands" : "stand", first->kind,
                    first->entity, first->entity_id, first->code, standing == 1 ? "it" : "them",
                    standing == 1 ? "it" : "them"),
        ""}};
}

// `held_total`: every operation held, as the status counts them (`held_ops`); the text names both
// figures where only some of them are past a refetch.
Result<std::vector<OutOfStep>> out_of_step_causes(db::Connection& connection, const std::string& project_id,
                                                   const std::string& cloud_project_id, std::int64_t held_total,
                                                   std::optional<std::int64_t> missing) {
    std::vector<OutOfStep> causes;
    if (missing) {
        causes.push_back({std::string(kOutOfStepMissing), fmt::format("missing room operation {}", *missing), "ask_again"});
    }
    auto held = db::queries::held_past_round(connection, cloud_project_id, kHeldPastRound.count(), kHeldDamagedPredecessor);
    if (!held) return fail(held.error());
    if (held->count > 0) {
        // The two figures come from separate queries; the larger is taken so that the part never
        // exceeds the whole. A total of 5 with 2 past a refetch reads "5 changes from the room
        // held back, 2 of them past a refetch"; 2 and 2 take the short form.
        const std::int64_t total = std::max(held_total, held->count);
        const std::string how_many = total == held->count
                                         ? fmt::format("{} from the room held back past a refetch",
                                                       counted(held->count, "change", "changes"))
                                         : fmt::format("{} from the room held back, {} of them past a refetch",
                                                       counted(total, "change", "changes"), held->count);
        causes.push_back({std::string(kOutOfStepHeld),
                          fmt::format("{}: {}", how_many, held_reason_text(held->reason, held->first_device)),
                          "ask_again"});
    }
    auto refused = db::queries::refused_snapshot(connection, project_id, cloud_project_id);
    if (!refused) return fail(refused.error());
    // Two layers: the outer result says the query ran, the inner optional whether a refusal is
    // stored, and only then is there a text to quote.
    if (*refused) {
        causes.push_back({std::string(kOutOfStepSnapshotRefused), fmt::format("the room's snapshot was refused: {}", **refused),
                          "take_snapshot"});
    }
    auto awaited = db::queries::count_missing_awaited_rows(connection, project_id);
    if (!awaited) return fail(awaited.error());
    if (*awaited > 0) {
        causes.push_back({std::string(kOutOfStepAwaitsMaintainer),
                          fmt::format("{} older than the room's log, left out of a snapshot the room did not name a "
                                      "maintainer's, as only a maintainer may write them, or taken from it on its sealer's word: "
                                      "waiting for a maintainer's snapshot",
                                      counted(*awaited, "row", "rows")),
                          "take_snapshot"});
    }
    auto refused_here = refused_changes_here(connection, project_id);
    if (!refused_here) return fail(refused_here.error());
    if (*refused_here) causes.push_back(std::move(**refused_here));
    auto unsent = db::queries::oldest_unsent_age(connection, project_id, cloud_project_id);
    if (!unsent) return fail(unsent.error());
    // The oldest unsent operation decides, and the limit itself counts: an age of 119 gives no
    // cause, 120 gives "2 min", and 179 still "2 min", as the division drops the rest.
    if (*unsent && **unsent >= kOutboxStrandedAfter.count()) {
        // Counts all unsent operations, the recent ones too, so the text may pair many changes
        // with the age of the oldest.
        auto count = db::queries::count_unsent_ops(connection, project_id, cloud_project_id);
        if (!count) return fail(count.error());
        causes.push_back({std::string(kOutOfStepOutboxStranded),
                          fmt::format("{} not sent to the room for {} min", counted(*count, "change", "changes"),
                                      **unsent / 60),
                          "send_again"});
    }
    return causes;
}

Result<SyncStatusView> read_view(const std::shared_ptr<db::DbMutex>& db, EngineRegistry* registry,
                                 const std::string& project_id) {
    // Held until the view is complete. The registry's mutex is taken inside this hold, so the
    // order is database first, registry second: code that runs under the registry's mutex, such as
    // a `Launch`, must not wait for this lock, or the two could block each other for good.
    auto held = db::lock_db(db, kGetSyncStatusLabel);
    if (!held) return fail(std::move(held.error()));
    auto row = db::queries::read_sync_state_row(**held, project_id);
    if (!row) return fail(with_database_text(std::move(row.error())));
    if (!*row) return fail(AppError::not_found(fmt::format("project {} is not synced (no sync_state row)", project_id)));
    // A joined project's engine may still run under the room's id until it adopts the local one.
    const bool running = registry && (registry->engine_running(project_id) || registry->engine_running((*row)->cloud_project_id));
    auto unsent = db::queries::count_unsent_ops(**held, project_id, (*row)->cloud_project_id);
    if (!unsent) return fail(with_database_text(std::move(unsent.error())));
    auto conflicts = db::queries::count_pending_conflicts(**held, project_id);
    if (!conflicts) return fail(std::move(conflicts.error()));
    auto held_counts = db::queries::count_held_ops(**held, (*row)->cloud_project_id);
    if (!held_counts) return fail(with_database_text(std::move(held_counts.error())));
    // Asked under both ids, like `running`, since the handle may be registered under either.
    // Without a registry the project counts as not running and has no next session.
    auto next = registry ? registry->next_session_at(project_id) : std::nullopt;
    if (!next && registry) next = registry->next_session_at((*row)->cloud_project_id);
    SyncStatusView view;
    view.status = effective_sync_status((*row)->status, running);
    view.last_seq = (*row)->last_seq;
    view.pending_ops = *unsent;
    view.conflict_count = *conflicts;
    // One entry covers a group of held operations, so the groups are added up: 3 and 2 give 5.
    for (const auto& count : *held_counts) view.held_ops += count.count;
    if (!held_counts->empty()) {
        // The words come from the first group alone, so they name the earliest wait only if the
        // query lists that group first.
        view.held_reason = held_reason_text(held_counts->front().reason, held_counts->front().first_device);
    }
    view.role_cache = (*row)->role_cache;
    view.cloud_project_id = (*row)->cloud_project_id;
    view.next_retry_at = next;
    std::optional<std::int64_t> missing;
    // `running` is true only with a registry, so the pointer needs no second test. An engine that
    // stops in between simply reports nothing missing.
    if (running) {
        missing = registry->missing_room_seq(project_id);
        if (!missing) missing = registry->missing_room_seq((*row)->cloud_project_id);
    }
    // `held_ops` must be summed before this call, which weighs it against the operations past a
    // refetch.
    auto causes = out_of_step_causes(**held, project_id, (*row)->cloud_project_id, view.held_ops, missing);
    if (!causes) return fail(with_database_text(std::move(causes.error())));
    view.out_of_step = std::move(*causes);
    // `held_ops` is tested besides the causes because an operation held for less than a refetch
    // gives no cause: with one such operation the list is empty, yet the project is not in step. A
    // stopped engine fails the first test, as its status was already turned to "offline".
    view.in_step = view.status == "connected" && view.out_of_step.empty() && view.held_ops == 0;
    // Compared with the status as shown, so a stored "connected" whose engine has stopped gets a
    // reason as well.
    if (view.status == sync_status_text(SyncStatus::Offline)) {
        auto awaits = db::queries::refused_snapshot_has_cause(**held, project_id, (*row)->cloud_project_id,
                                                              kSnapshotAwaitsMaintainer);
        if (!awaits) return fail(with_database_text(std::move(awaits.error())));
        if (*awaits) {
            view.offline_reason = OfflineReason{std::string(kOfflineAwaitsMaintainersSnapshot), std::string(kAwaitsMaintainersSnapshotText)};
        }
    }
    return view;
}

}  // namespace

Result<SyncStatusView> read_sync_status_view(const std::shared_ptr<db::DbMutex>& db, EngineRegistry* registry,
                                             const std::string& project_id) {
    auto view = read_view(db, registry, project_id);
    // Errors pass through here too, and any status but offline spares the key store.
    if (!view || view->status != sync_status_text(SyncStatus::Offline)) return view;
    // Outside the database's lock: the key store may ask the Secret Service. The engine's every
    // session fails on these keys, so this is the reason, whatever else may fail after it.
    if (auto keystore = platform::Keystore::open_default(); keystore && seal::device_keys_out_of_reach(*keystore)) {
        // Replaces the snapshot reason `read_view` may have set, since with the keys out of reach
        // a maintainer's snapshot would not help. When the key store does not open, the earlier
        // reason stays.
        view->offline_reason = OfflineReason{std::string(kOfflineDeviceKeysOutOfReach), std::string(seal::device_keys_need_keyring_text())};
    }
    return view;
}

}  // namespace kestrune::sync::engine
