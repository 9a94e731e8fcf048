// Folding one debounced batch of raw file-system events into one event per file: writing a new
// file makes the OS report a create and then one or more data changes, and a burst of new files
// must still give one stored change per file.
//
// Per path, in batch order: a create followed by data changes stays one create, a run of data
// changes stays one, and a create followed by a remove leaves nothing (the file never existed
// outside the batch), and a remove followed by a create (a file replaced, as git checks one out)
// is one data change: the file was there before and after. Any other sequence (a data change then
// a remove) is kept as reported, so no deletion is lost. Metadata events are kept and fold
// nothing. The events kept stay in batch order.
//
// A rename touches two paths and ends the run of both, with two exceptions. A file created within
// the batch and renamed onto its target (a temporary file written and renamed into place) is the
// target's own change: it becomes a data change of the target, or a create when the batch shows
// the target renamed away earlier in the batch (removed earlier, it is replaced); the temporary name
// leaves nothing. The batch cannot tell whether a target it never mentioned existed, so that case
// is taken as a replaced file. And a file renamed back to a name it had earlier in the batch (a
// to b, then back to a; or a to b to c, then back to a or b), with no other event of the names it
// passed through, leaves nothing of the renames since it was there: a file spun between names
// costs no record at all.
//
// A batch flushed by its age or size limit can split a new file's create from its last data
// change. The coalescer remembers the files created in the previous batch and when their last
// event was read: in the next batch, a lone run of data changes of such a file that starts within
// the quiet period is the tail of the same write and leaves nothing. Only the batch right after
// counts, so a file written without pause still gets its later data changes recorded.
//
// Each event kept carries the number of the last event folded into it (or of a later metadata
// event of its path): content the file holds that was written by a later-numbered event is that
// event's.
//
// Folding happens before filtering, so the filter's view of the file system (a created file
// already gone) cannot split a pair. One event loop owns a coalescer; it is not shared.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/watcher.hpp"

namespace kestrune::services::monitor {

class BatchCoalescer {
public:
    explicit BatchCoalescer(std::chrono::milliseconds quiet) : quiet_(quiet) {}

    std::vector<platform::FsEvent> fold(std::vector<platform::FsEvent> batch);
    // The next batch does not follow the last folded one (events between them were dropped).
    void forget() { created_last_batch_.clear(); }

private:
    std::chrono::milliseconds quiet_;
    // Files created in the last batch, with the time their last event there was read.
    std::unordered_map<std::string, std::chrono::system_clock::time_point> created_last_batch_;
};

}  // namespace kestrune::services::monitor
