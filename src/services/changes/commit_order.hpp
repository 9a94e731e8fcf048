// Whether a commit was made after or before a session's shell call began, for a call whose command
// makes no commits (`git apply`, `restore --source`, `read-tree -u`, a switch): a commit it met that
// was made later is some later command's (another ticket's `commit -am` taking what the call
// wrote), not one the call brought in; one made before is one it brought in, however late the poll
// found it. Git keeps whole seconds, and the watcher hears a write late on a busy machine, so the
// call's own start (its report's time less its duration, from the write ledger) orders them;
// within one second of git's, the call that made the commit does. Runs on the caller's connection
// under its hold of the main lock.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/changes/provenance.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

// True when the commit git stamped `committed` (the start of its second) was made after the call
// of write-ledger row `ledger_row` began: its second starts after the call began (or after
// `heard`, when the watcher heard the call's change earlier than that), or, in that very second,
// a reported call that began after this one's report, in time for the commit, commits. False
// when neither is known.
Result<bool> committed_after_call(db::Connection& connection, const std::string& ledger_row,
                                  std::optional<UtcTime> heard, UtcTime committed);

// True when the commit git stamped `committed` was made before the call of `ledger_row` began, for
// a call whose command makes no commits (a switch to another session's branch): its second ended
// before the call began, or the call began in that very second after a reported call that commits
// was reported in it, and no call that commits began after this one's report in time for the
// commit. False when neither is known (a call reported without its start is not known to have
// begun after anything).
Result<bool> committed_before_call(db::Connection& connection, const std::string& ledger_row, UtcTime committed);

}  // namespace kestrune::services::changes
