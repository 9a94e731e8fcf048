// Which of another actor's uncommitted changes a ticket's shell command or file write threw away.
// A change is discarded only when its content is gone from the file: the command deleted the file,
// left what the file held before that change (its lines taken out again: `sed -i '/line/d'`,
// `python3 -c`, the Edit tool, beside the ticket's own uncommitted work too), or left content that
// a commit made before the command held at that path (git put the file back from its history:
// `git checkout --`, `git restore`, `git stash`, `git reset --hard`). An edit beside the change
// (`sed -i`, `python3 -c`, `printf >>`) leaves content neither holds, and the other actor's lines
// with it. Every actor whose uncommitted change lies beneath the ticket's, however deep (the
// developer's line under another session's under the ticket's `git checkout --`), is judged so:
// each whose lines the file lost with the command is named. Runs on the caller's connection under
// the main database lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

struct DiscardedWork {
    std::vector<std::string> of_the_developer;               // paths, byte order, each once
    std::vector<WrittenUnderOtherTicket> of_other_sessions;  // with that work's ticket, by path then ticket
    // Files more than the judged bound of candidates: changed over the other actor's work by the
    // ticket's commands, not judged, so neither named nor cleared.
    std::size_t unchecked_of_the_developer = 0;
    std::size_t unchecked_of_other_sessions = 0;
};

// What the ticket's shell commands in its window discarded of the developer's and of other
// sessions' uncommitted work, also through what changed while such a command ran that no
// session's call explains (a `make` target that runs git names no path), when the command may run
// git (`risk::may_run_git`). `repo_path` is the project's folder; without a readable
// repository only deletions count.
Result<DiscardedWork> discarded_work(db::Connection& connection, const std::string& project_id,
                                     const std::string& task_id, const std::string& window_start,
                                     const std::string& repo_path);

}  // namespace kestrune::services::receipt
