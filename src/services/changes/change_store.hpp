// Storing enriched changes as change_event rows on a connection whose main lock the caller holds:
// for each change the "commit file already recorded" test, the insert, the stamp and the
// observation mark, in order, all inside one transaction: the rows, their stamps and the marks
// land together at one database commit's cost, however many changes there are. A change that
// fails leaves nothing of its own (each statement is atomic) and takes nothing of the others with
// it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

struct ClassifiedChange {
    std::string change_event_id;
    std::string classification;  // always "pending"
};

using StoreOutcome = Result<std::optional<ClassifiedChange>>;

// One outcome per change, in order: the stored row, or none when the change is a commit file
// already recorded (the mark still moves) or a rewrite that left the file's content as it was
// (unchanged_rewrite.hpp), or the error that lost it. When the transaction cannot
// be begun or committed, every change fails with that error.
std::vector<StoreOutcome> store_changes(db::Connection& connection, std::span<const monitor::WatchedChange> changes,
                                        StampingCache& cache);

}  // namespace kestrune::services::changes
