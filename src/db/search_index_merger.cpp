#include "db/search_index_merger.hpp"

#include <optional>
#include <utility>

#include "core/worker.hpp"
#include "db/busy_error.hpp"
#include "db/busy_wait_off.hpp"
#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "db/queries/spec_search.hpp"
#include "db/search_index_shape.hpp"
#include "db/side_reader.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::search_index_merger";
constexpr const char* kWorkerName = "kestrune-search-merge";
constexpr const char* kStepHolder = "search_index::merge_step";
constexpr const char* kFoldHolder = "search_index::fold_step";

using MergeStep = Result<bool> (*)(Connection&, int);

// One step on the held connection: true when it merged, false when the index had nothing to
// merge, none when the step failed (logged) or was put off. Another connection's write lock is not
// waited out: every request queued on the main lock would wait the busy timeout with the step.
std::optional<bool> take_step(Connection& connection, MergeStep step) {
    const BusyWaitOff no_wait(connection);
    const std::optional<UnsyncedCommits> unsynced = UnsyncedCommits::begin(connection);
    auto merged = step(connection, kSearchMergeStepPages);
    if (!merged && is_busy_error(merged.error())) {
        logging::debug(kTarget, "search index merge step put off: another connection holds the write lock");
        return std::nullopt;
    }
    if (!merged) {
        logging::warn(kTarget, "search index merge step failed", {{"error", merged.error().to_string()}});
        return std::nullopt;
    }
    return *merged;
}

bool fold_is_due(const std::vector<std::uint8_t>& layout) {
    const auto levels = read_search_index_levels(layout);
    return levels && holds_bulk_to_fold(*levels);
}

}  // namespace

SearchIndexMerger::SearchIndexMerger(std::shared_ptr<DbMutex> db)
    : db_(std::move(db)), reader_(SideReader::beside(*db_)) {}

SearchIndexMerger::~SearchIndexMerger() = default;

void SearchIndexMerger::tick() {
    if (settled_layout_ && reader_) {
        auto layout = reader_->read([](Connection& connection) { return queries::search_index_layout(connection); });
        if (layout && *layout == *settled_layout_) {
            if (!fold_settled_ && fold_is_due(*layout)) fold();
            return;
        }
    }
    settled_layout_.reset();
    fold_settled_ = false;
    for (int step = 0; step < kSearchMergeStepsPerTick; ++step) {
        auto held = db_lock_guard(*db_, kStepHolder);
        if (held.poisoned) return;
        const std::optional<bool> merged = take_step(*held.guard, queries::merge_search_index_step);
        if (!merged) return;
        if (*merged) continue;
        // Read under the same hold: no write can come between the step that found nothing and
        // the layout it found nothing in.
        if (auto layout = queries::search_index_layout(*held.guard)) settled_layout_ = std::move(*layout);
        return;
    }
}

void SearchIndexMerger::fold() {
    for (int step = 0; step < kSearchMergeStepsPerTick; ++step) {
        auto held = db_lock_guard(*db_, kFoldHolder);
        if (held.poisoned) return;
        // A request waiting for the lock, or a write since the last step: the index is not quiet,
        // and the request, or the ordinary merging, goes first.
        if (db_->waiting() > 0) return;
        auto layout = queries::search_index_layout(*held.guard);
        if (!layout || *layout != *settled_layout_) return;
        const std::optional<bool> folded = take_step(*held.guard, queries::fold_search_index_step);
        if (!folded) return;
        layout = queries::search_index_layout(*held.guard);
        if (!layout) {
            settled_layout_.reset();
            return;
        }
        settled_layout_ = std::move(*layout);
        if (!*folded) {
            fold_settled_ = true;
            return;
        }
    }
}

Result<void> start_search_index_merger(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                       std::chrono::milliseconds period) {
    auto merger = std::make_shared<SearchIndexMerger>(std::move(db));
    auto started = core::Worker::every(workers, kWorkerName, period, [merger] { merger->tick(); });
    if (!started) return fail(std::move(started.error()));
    return {};
}

}  // namespace kestrune::db
