// Late evidence: a change or a hook report that arrives for a ticket already in review or done
// queues a rebuild of its receipt, and an agent change queues rebuilds of the tickets of the same
// phase whose agents left the same content at the same path. Both run on the caller's connection
// under its database lock, never fail and never wait for a build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// A late rebuild when the ticket's status is exactly review or done; true when queued. `evidence`
// says what arrived; the rebuilt version keeps it, so the developer sees why the ticket waits again.
bool queue_late_receipt(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                        std::string_view evidence);

// The evidence text of a stored change: "commit 1a2b3c4 (src/app.py)" for a commit's file, "change
// of src/app.py" for a working-tree change.
std::string change_evidence(std::string_view file_path, const std::optional<std::string>& commit_hash);

// Late rebuilds of the same-content peers of a change of class agent, agent_shell or trailer (at
// most 20); the number queued.
std::uint32_t queue_same_blob_peers(db::Connection& connection, std::string_view project_id,
                                    std::string_view change_event_id, std::string_view task_id,
                                    std::string_view provenance_class, std::string_view evidence);

// What the change store and the batch ingest call after a change event was stored and stamped:
// both of the above for an agent-class change attributed to a ticket, and a late rebuild of the
// ticket `commit_ticket` that the change's commit message names, whoever's work the file stays (a
// commit that only swept in other actors' work is still that ticket's to answer for).
void queue_late_evidence_for_change(db::Connection& connection, std::string_view project_id,
                                    std::string_view change_event_id, const std::optional<std::string>& task_id,
                                    std::string_view provenance_class, std::string_view evidence,
                                    const std::optional<std::string>& commit_ticket);

}  // namespace kestrune::services::receipt
