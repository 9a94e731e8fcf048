// Folding one debounced batch of raw file-system events into one event per file: writing a new
// file makes the OS report a create and then one or more data changes, and a burst of new files
// must still give one stored change per file.
//
// Per path, in batch order: a create followed by data changes stays one create, a run of data
// changes stays one, and a create followed by a remove leaves nothing (the file never existed
// outside the batch). A rename touches two paths and is never folded; it ends the run of both.
// Any other sequence (a remove then a create, a data change then a remove) is kept as reported,
// so no deletion or re-creation is lost. Metadata events are kept and fold nothing. The events
// kept stay in batch order. Folding happens before filtering, so the filter's view of the file
// system (a created file already gone) cannot split a pair.
#pragma once

#include <vector>

#include "platform/watcher.hpp"

namespace kestrune::services::monitor {

std::vector<platform::FsEvent> coalesce_batch(std::vector<platform::FsEvent> batch);

}  // namespace kestrune::services::monitor
