// The phase files of the markdown export, written after the write that changed them has answered.
//
// A task or phase write changes one phase file; rendering a phase of a thousand tasks costs a few
// milliseconds that no create, reorder or status change should wait for. Once the writer runs,
// such a write only queues "this phase of this project" (`PhaseFileQueue::add`), and the worker
// "kestrune-phase-files" writes the queued files from the rows as they are when it gets there. It
// lets the requests gather for `kPhaseFileWindow` after the first one before it takes them: a
// steady stream of writes to one phase (forty task creates a second) is one file write and its
// syncs per window instead of one per write, syncs that every answered write's own commit sync
// would otherwise queue behind on the disk; the file written after the last write of a burst
// holds that write. It reads them in one read transaction on a
// connection of its own, fixed under the main lock (a moment's hold), and renders and writes the
// files holding no lock; a database with no file to open a reader on is read under the lock. Until
// it runs, and after it stopped, `add` declines and the caller writes the file itself, as before.
//
// At exit the worker writes what is still queued before it ends, under the main lock like those
// callers; a killed program leaves a phase file as old as the last write it got to, and the next
// write of that phase brings it up to date.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/app_error.hpp"
#include "core/owed_work.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::markdown_export {

// Project id to the phase ids whose files are owed; an empty phase id means every phase file.
using OwedPhaseFiles = std::map<std::string, std::set<std::string>>;

class PhaseFileQueue : public core::OwedWork<OwedPhaseFiles> {
public:
    // Queues the file of `phase_id` (every phase file when empty); false, queuing nothing, while no
    // worker takes from the queue.
    bool add(const std::string& project_id, const std::string& phase_id) {
        return note([&](OwedPhaseFiles& owed) { owed[project_id].insert(phase_id); });
    }
};

// How long a phase file lags the write that owed it, at most (beside the writing itself).
inline constexpr std::chrono::milliseconds kPhaseFileWindow{500};

// Starts the worker and opens the queue to it. `data_dir` as for `export_markdown`.
Result<void> start_phase_file_writer(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                     std::filesystem::path data_dir, std::shared_ptr<PhaseFileQueue> queue);

}  // namespace kestrune::services::markdown_export
