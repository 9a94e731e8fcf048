// A rewrite that leaves a file's bytes as they were is no change: an editor's save without edits,
// a `sed -i` that matched nothing, a formatter with nothing to do. The watcher still sees the
// write (often as a new file renamed over the old one), so the store asks before recording it.
//
// What the file held before is the content of the path's working-tree change stored last (a
// deletion held nothing), else the blob HEAD named there before the write (read by the
// enrichment, outside the lock). A commit's row is no witness of the working tree: the git
// monitor may store it before the watcher's change of the same write. Runs on the caller's
// connection under its hold of the main lock, so the changes stored earlier in the same run count.
#pragma once

#include "core/app_error.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

// True for a working-tree modification (not a commit's file) whose content is known and equals
// what the path held before; false whenever either side is unknown.
Result<bool> rewrite_left_content_as_it_was(db::Connection& connection, const monitor::WatchedChange& change);

}  // namespace kestrune::services::changes
