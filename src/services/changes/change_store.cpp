/*
 * Turns watched changes into change_event rows and gives back one outcome per input, in input
 * order. store_changes opens one savepoint and runs store_change over the span. An error in one
 * change becomes that change's entry and the loop goes on, while a failure to begin or release the
 * savepoint replaces all the outcomes. The stamping cache comes from the caller and is shared by
 * the whole batch.
 */
#include "services/changes/change_store.hpp"

#include "db/queries/change_events.hpp"
#include "db/queries/line_prints.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/cursors.hpp"
#include "services/changes/provenance.hpp"
#include "services/changes/unchanged_rewrite.hpp"
#include "services/receipt/late.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kClassifyTarget = "kestrune_lib::services::classification_service";

// A failed save is logged and goes no further, so a change whose row is stored is not reported as
// lost because of its cursor.
void persist_cursor(db::Connection& connection, const monitor::WatchedChange& change) {
    if (auto saved = save_git_cursor(connection, change); !saved) {
        logging::warn(kClassifyTarget, "cursor persistence failed",
                      {{"error", saved.error().to_string()}, {"file_path", change.file_path}});
    }
}

StoreOutcome store_change(db::Connection& connection, const monitor::WatchedChange& change, StampingCache& cache) {
    // Only a change with a commit id can be recognised as a repeat here; one without goes straight
    // on to the content test.
    if (change.git_commit_hash) {
        auto recorded = db::queries::commit_file_recorded(connection, change.project_id, *change.git_commit_hash,
                                                          change.file_path);
        if (!recorded) return fail(recorded.error());
        if (*recorded) {
            // The cursor moves although nothing is inserted; otherwise a replay of recorded
            // commits would leave the stored head where it was.
            persist_cursor(connection, change);
            logging::debug(kClassifyTarget, "commit row already recorded; skipped",
                           {{"file_path", change.file_path}, {"commit", *change.git_commit_hash}});
            return std::optional<ClassifiedChange>{};
        }
    }
    auto unchanged = rewrite_left_content_as_it_was(connection, change);
    if (!unchanged) return fail(unchanged.error());
    if (*unchanged) {
        logging::debug(kClassifyTarget, "rewrite left the file's content as it was; no change recorded",
                       {{"file_path", change.file_path}});
        return std::optional<ClassifiedChange>{};
    }
    // The insert comes before the stamp and the late evidence because both need the row's id. It
    // is also the last step whose error fails the change: trouble after it is logged or passed
    // over, since the row already exists.
    auto id = db::queries::insert_change_event(connection, change_event_row(change));
    if (!id) return fail(id.error());
    // The content's lines are gone from the disk soon; a receipt asks for them to tell what of
    // another actor's work a later command took out.
    if (change.blob_oid && change.line_prints) {
        if (auto kept = db::queries::keep_line_prints(connection, *change.blob_oid, *change.line_prints); !kept) {
            logging::warn(kClassifyTarget, "line prints not kept",
                          {{"error", kept.error().to_string()}, {"file_path", change.file_path}});
        }
    }
    // Agent evidence for a ticket already in review or done (or for its same-content peers) makes
    // its receipt due again; the rebuild is queued, never waited for.
    if (auto stamp = stamp_change_event(connection, *id, change, cache)) {
        receipt::queue_late_evidence_for_change(connection, change.project_id, *id, stamp->matched_task_id,
                                                provenance_text(stamp->provenance_class),
                                                receipt::change_evidence(change.file_path, change.git_commit_hash),
                                                stamped_commit_ticket(cache, change));
    }
    persist_cursor(connection, change);
    logging::debug(kClassifyTarget, "change persisted", {{"file_path", change.file_path}});
    // The id is moved out only here, after its last reader above.
    return std::optional<ClassifiedChange>{ClassifiedChange{std::move(*id), "pending"}};
}

}  // namespace

std::vector<StoreOutcome> store_changes(db::Connection& connection, std::span<const monitor::WatchedChange> changes,
                                        StampingCache& cache) {
    auto every_change_fails = [&](const AppError& error) {
        // The error is repeated once per input, so callers can still match outcomes to changes by
        // index.
        return std::vector<StoreOutcome>(changes.size(), StoreOutcome(fail(error)));
    };
    auto transaction = db::Savepoint::begin(connection, "change_store");
    if (!transaction) return every_change_fails(transaction.error());
    std::vector<StoreOutcome> outcomes;
    outcomes.reserve(changes.size());
    for (const auto& change : changes) outcomes.push_back(store_change(connection, change, cache));
    // Rows count only once the release succeeds. If it fails, outcomes that had looked good are
    // dropped: three changes with a row, a skip and a row come back as three errors.
    if (auto kept = transaction->release(); !kept) return every_change_fails(kept.error());
    return outcomes;
}

}  // namespace kestrune::services::changes
