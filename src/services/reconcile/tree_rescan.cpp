/*
 * Turns the differences between a folder tree and its stored snapshot into change rows. A rescan
 * request is narrowed to a part of the tree, waits its turn among the project's runs, and then
 * takes the same road that a caller with its own batch id and filter can enter directly: diff,
 * split off what is recorded elsewhere, move those snapshot rows, store the rest in chunks. One
 * outcome object is filled along the way, and the consumer's wrapper hands on only its per-path
 * states.
 */
#include "services/reconcile/tree_rescan.hpp"

#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/reconcile/batch_ingest.hpp"
#include "services/vcs/reconcile_inflight.hpp"

namespace kestrune::services::reconcile {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::tree_rescan";

// For the log only: folders "a" and "b" read "a, b".
std::string part_text(const TreePart& part) {
    return part.whole_tree() ? std::string("(whole tree)") : fmt::format("{}", fmt::join(part.folders, ", "));
}

changes::RescannedPaths recorded_states(std::span<const changes::SnapshotDiff> diffs) {
    changes::RescannedPaths recorded;
    recorded.reserve(diffs.size());
    for (const auto& diff : diffs) {
        std::optional<monitor::FileStat> state;
        if (diff.kind != changes::SnapshotDiffKind::Deleted) {
            state = monitor::FileStat{static_cast<std::uint64_t>(diff.size), diff.mtime_ms};
        }
        recorded.insert_or_assign(diff.relative_path, state);
        if (diff.renamed_from) recorded.insert_or_assign(*diff.renamed_from, std::nullopt);
    }
    return recorded;
}

// Stores the changes chunk by chunk under one batch id (made in the first chunk's hold when the
// outcome has none yet).
Result<ChunkStats> store_in_chunks(db::DbMutex& db, const char* holder, const std::vector<monitor::WatchedChange>& found,
                                   std::size_t chunk, std::stop_token stop, RescanOutcome& outcome) {
    return run_in_chunks(
        db, holder, found.size(), chunk,
        [&](db::Connection& connection, std::size_t begin, std::size_t end) -> Result<void> {
            // An id given by the caller is kept, so its earlier changes and these share one batch.
            // An id made here lives in the outcome, which is how later chunks find it.
            if (!outcome.batch_id) {
                auto made = db::new_row_id(connection);
                if (!made) return fail(std::move(made.error()));
                outcome.batch_id = std::move(*made);
            }
            // `end` is exclusive: begin 4 and end 6 take entries 4 and 5.
            auto stored = ingest_change_batch(connection, std::span(found).subspan(begin, end - begin), outcome.batch_id);
            if (!stored) return fail(std::move(stored.error()));
            // Counted before the chunk's savepoint is released: a failed release ends the whole run.
            outcome.stored += *stored;
            return {};
        },
        stop);
}

}  // namespace

std::string_view rescan_reason_text(monitor::RescanReason reason) {
    switch (reason) {
        case monitor::RescanReason::Overflow: return "overflow";
        case monitor::RescanReason::QueueFull: return "queue_full";
        case monitor::RescanReason::RootReturned: return "root_returned";
        case monitor::RescanReason::FolderMoved: return "folder_moved";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new reason is left out.
    return "overflow";
}

Result<RescanOutcome> rescan_tree(db::DbMutex& db, const std::string& project_id, const monitor::RescanRequest& request,
                                  std::stop_token stop, const TreeChunkLimits& limits) {
    const auto reason = rescan_reason_text(request.reason);
    const auto named = tree_part_of(request.scopes);
    // Not the same as the whole tree: there is no part to compare, so the request succeeds empty
    // before it waits for any other run.
    if (named.nothing) {
        logging::debug(kTarget, "rescan request names nothing inside the tree; dropped",
                       {{"project_id", project_id}, {"reason", reason}});
        return RescanOutcome{};
    }
    // `flight` holds the guard until this function returns, which keeps the project's other runs
    // away during the diff and the writes, as `record_tree_differences` requires.
    auto flight = vcs::begin_inflight_rescan(&db, project_id, vcs::kInflightReconcileWait, stop);
    if (!flight.guard) {
        // A stop during the wait is an empty success; any other reason for getting no guard is an
        // error the caller sees.
        if (flight.skipped == vcs::InflightSkip::Cancelled) return RescanOutcome{};
        return fail(AppError::unavailable("another reconciliation of the project is still running"));
    }
    const monitor::IgnoreSet ignore = monitor::build_ignore_set(request.root);
    // No batch id and no `elsewhere` are passed: the batch is new and no difference is filtered
    // out.
    auto outcome = record_tree_differences(db, kRescanHolder, project_id, request.root, named.part, ignore, std::nullopt,
                                           stop, limits, request.on_walk_start);
    if (!outcome) {
        logging::warn(kTarget, "tree rescan failed; what it did not store is found by the next rescan",
                      {{"project_id", project_id}, {"reason", reason}, {"error", outcome.error().to_string()}});
        return fail(std::move(outcome.error()));
    }
    // A stop between chunks is still a success; the outcome then covers just the chunks that were
    // stored.
    const ChunkStats& chunks = outcome->chunks;
    logging::info(kTarget, chunks.stopped ? "tree rescan stopped before its end" : "tree rescan completed",
                  {{"project_id", project_id},
                   {"reason", reason},
                   {"scope", part_text(named.part)},
                   {"files", outcome->walked},
                   {"differences", outcome->differences},
                   {"changes", outcome->stored},
                   {"chunks", chunks.chunks},
                   {"longest_hold_ms", static_cast<std::int64_t>(chunks.longest_hold.count())}});
    return outcome;
}

Result<RescanOutcome> record_tree_differences(db::DbMutex& db, const char* holder, const std::string& project_id,
                                              const std::filesystem::path& root, const TreePart& part,
                                              const monitor::IgnoreSet& ignore, std::optional<std::string> batch_id,
                                              std::stop_token stop, const TreeChunkLimits& limits,
                                              const std::function<void()>& walk_starting,
                                              const RecordedElsewhere& elsewhere) {
    auto diff = diff_tree_part(db, holder, project_id, root, part, ignore, limits, walk_starting);
    if (!diff) return fail(std::move(diff.error()));
    RescanOutcome outcome;
    outcome.batch_id = std::move(batch_id);
    outcome.walked = diff->walked;
    // Counted before the split, so it includes the differences that only move their snapshot row:
    // 5 found with 2 recorded elsewhere gives 5 here and 3 to record.
    outcome.differences = diff->diffs.size();
    std::vector<changes::SnapshotDiff> to_record, followed;
    // `elsewhere` sees each difference once, before it is moved out and before anything is
    // written. Both lists keep the diff's order.
    for (auto& one : diff->diffs) (elsewhere && elsewhere(one) ? followed : to_record).push_back(std::move(one));
    // A failure here ends the run before any change is stored.
    if (!followed.empty()) {
        auto written = write_snapshot_differences(db, holder, project_id, followed, limits.write_chunk);
        if (!written) return fail(std::move(written.error()));
    }
    const auto found = changes::snapshot_diffs_to_changes(project_id, root, to_record);
    auto chunks = store_in_chunks(db, holder, found, limits.ingest_chunk, stop, outcome);
    // The error replaces the outcome, so the states of chunks already stored are not reported to
    // the caller.
    if (!chunks) return fail(std::move(chunks.error()));
    outcome.chunks = *chunks;
    // `done` counts entries of `found` but cuts `to_record`, so the two must match one to one and
    // in order. With 5 to record and 4 done, the first four states are reported and the fifth is
    // left out.
    outcome.recorded = recorded_states(std::span(to_record).first(chunks->done));
    return outcome;
}

// The returned function shares ownership of the database and runs with the default chunk limits. A
// request that names nothing, or is stopped while waiting, answers an empty map and no error.
changes::TreeRescan tree_rescan_for_consumer(std::shared_ptr<db::DbMutex> db) {
    return [db = std::move(db)](const std::string& project_id, const monitor::RescanRequest& request,
                                std::stop_token stop) -> Result<changes::RescannedPaths> {
        if (!db) return fail(AppError::unavailable("the main database is not open"));
        auto outcome = rescan_tree(*db, project_id, request, stop);
        if (!outcome) return fail(std::move(outcome.error()));
        return std::move(outcome->recorded);
    };
}

}  // namespace kestrune::services::reconcile
