// Provenance enrichment of a watched file change before it is stored: its content hashed into a
// git blob id, the repository opened only when git was active around the change (before the
// database lock is taken), the provenance rules run under the lock, and the verdict written into
// the change. Commit changes pass untouched. Never fails: an error is stored as human_unknown.
#pragma once

#include <memory>

#include "core/app_error.hpp"
#include "services/changes/provenance_rules.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::services::monitor {
class WatcherManager;
}

namespace kestrune::services::changes {

struct EnrichmentContext {
    std::shared_ptr<db::DbMutex> db;
    std::shared_ptr<monitor::WatcherManager> watchers;  // the witness slot; may be null
};

void enrich_watch(const EnrichmentContext& context, monitor::WatchedChange& change);

// Fills `blob_oid` and `line_prints` from the file on disk when the change has no content yet.
void hash_change_content(monitor::WatchedChange& change);
// Writes the verdict's class and reference into the change (an error becomes human_unknown).
void store_provenance_verdict(monitor::WatchedChange& change, const Result<ProvenanceVerdict>& verdict);

}  // namespace kestrune::services::changes
