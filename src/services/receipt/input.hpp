// Gathering a ticket's receipt inputs: everything the program knows about one ticket, read from the
// main database in one pass into one `ReceiptInputs` record, which the receipt computation then
// works from without reading the database itself.
//
// The gathering decides the ticket window (from the ticket's creation; paths confirmed as moved
// into the ticket count at any time), which agent sessions belong to the ticket (intent sessions,
// then touch sessions, then change-event sessions) and the cleaned touched-path set. It runs on the
// caller's thread, on the main connection the caller holds under the database lock for the whole
// gathering; it starts no thread and takes no lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// Hub files need at least this many other tickets' receipts, of the newest this many.
inline constexpr std::size_t kHubMinReceipts = 10;
inline constexpr std::int64_t kHubReceiptsRead = 20;

// The ticket's receipt inputs. `linked_worktrees` are the project's linked worktree folders the
// build found (relative, ending in "/"); they count as agent artefacts. A missing task, phase or
// project is NotFound; any database error ends the gathering and nothing partial is returned. Only
// the utterances (warning, empty list) and hook triggers (empty list) degrade instead.
Result<ReceiptInputs> gather_receipt_inputs(db::Connection& connection, const std::string& task_id,
                                            std::vector<std::string> linked_worktrees);

// The JSON value of `text`, or null when it does not parse. Never fails.
nlohmann::json parse_json_or_null(std::string_view text);

// The agent-artefact matcher of a receipt: the built-in, configured and linked-worktree paths of the
// project, plus ".kestrune/" (and, as every matcher, ".worktrees/").
Result<monitor::AgentArtifactMatcher> receipt_artifact_matcher(db::Connection& connection,
                                                               const std::string& project_id,
                                                               std::vector<std::string> linked_worktrees);

// The touched-path set: each event's path and former path, then the touch paths, slashed; empty
// paths and agent artefacts dropped; sorted and unique; then cleaned of editor, backup and
// temporary files and of paths that are a folder of another path.
std::vector<std::string> collect_touched_paths(const std::vector<ChangeEventRow>& change_events,
                                               const std::vector<std::string>& touch_paths,
                                               const monitor::AgentArtifactMatcher& matcher);

// Lower-cased top-level file names touched by at least half of the newest receipts of the 20 most
// recently built other tickets; none with fewer than 10 such receipts. Byte order.
Result<std::vector<std::string>> hub_files_for_ticket(db::Connection& connection, const std::string& project_id,
                                                      const std::string& task_id);

}  // namespace kestrune::services::receipt
