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
constexpr const char* kQuietHolder = "search_index::quiet_step";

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

// What the next step of a tick is, by the index's shape; `left` is set when work is left for a
// quiet tick. A shape this build cannot read gets the ordinary steps alone, as FTS5 chooses them.
enum class NextStep { merge, fold, none };

NextStep next_step(const std::optional<std::vector<SearchIndexLevel>>& levels, bool quiet, bool fold_settled,
                   bool& left) {
    if (!levels) return NextStep::merge;
    if (!quiet && merge_waits_for_quiet(*levels)) {
        left = true;
        return NextStep::none;
    }
    if (holds_bulk_to_fold(*levels) && !fold_settled) {
        if (quiet) return NextStep::fold;
        left = true;
    }
    return NextStep::merge;
}

}  // namespace

SearchIndexMerger::SearchIndexMerger(std::shared_ptr<DbMutex> db)
    : db_(std::move(db)), reader_(SideReader::beside(*db_)) {}

SearchIndexMerger::~SearchIndexMerger() = default;

void SearchIndexMerger::tick() {
    bool quiet = false;
    if (settled_layout_ && reader_) {
        auto layout = reader_->read([](Connection& connection) { return queries::search_index_layout(connection); });
        if (layout && *layout == *settled_layout_) {
            if (!left_for_quiet_) return;
            quiet = true;
        }
    }
    if (!quiet) {
        settled_layout_.reset();
        fold_settled_ = false;
    }
    left_for_quiet_ = false;
    if (!take_steps(quiet)) {
        // Steps left at the end of the tick (its budget spent, a step put off or failed): the next
        // tick goes on, quiet or not.
        if (quiet) {
            left_for_quiet_ = true;
        } else {
            settled_layout_.reset();
        }
    }
}

bool SearchIndexMerger::take_steps(bool quiet) {
    const int steps = quiet ? kSearchQuietStepsPerTick : kSearchMergeStepsPerTick;
    for (int step = 0; step < steps; ++step) {
        auto held = db_lock_guard(*db_, quiet ? kQuietHolder : kStepHolder);
        if (held.poisoned) return false;
        auto layout = queries::search_index_layout(*held.guard);
        if (!layout) return false;
        // A request waiting for the lock, or a write since the last step: the index is no longer
        // quiet; the request goes first, and a later tick goes on.
        if (quiet && (db_->waiting() > 0 || *layout != *settled_layout_)) return false;
        bool left = false;
        // Without a reader beside the lock no tick can tell a quiet index: nothing waits for one.
        const NextStep next =
            reader_ ? next_step(read_search_index_levels(*layout), quiet, fold_settled_, left) : NextStep::merge;
        std::optional<bool> merged = false;
        if (next == NextStep::merge) merged = take_step(*held.guard, queries::merge_search_index_step);
        if (next == NextStep::fold) merged = take_step(*held.guard, queries::fold_search_index_step);
        if (!merged) return false;
        if (*merged) {
            // The layout this step left, so that the next step, or tick, tells it from a write's.
            if (auto after = queries::search_index_layout(*held.guard)) settled_layout_ = std::move(*after);
            continue;
        }
        if (next == NextStep::fold) {
            // Nothing to fold after all: the next quiet tick looks for ordinary work instead.
            fold_settled_ = true;
            left = true;
        }
        // Under the same hold: no write can come between the step that found nothing (or was left
        // for later) and the layout it found nothing in.
        settled_layout_ = std::move(*layout);
        left_for_quiet_ = left;
        return true;
    }
    return false;
}

Result<void> start_search_index_merger(core::WorkerSet& workers, std::shared_ptr<DbMutex> db,
                                       std::chrono::milliseconds period) {
    auto merger = std::make_shared<SearchIndexMerger>(std::move(db));
    auto started = core::Worker::every(workers, kWorkerName, period, [merger] { merger->tick(); });
    if (!started) return fail(std::move(started.error()));
    return {};
}

}  // namespace kestrune::db
