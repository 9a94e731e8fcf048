/*
 * Decides which tickets get their receipt rebuilt when evidence reaches them late. Each route ends
 * in queue_late_receipt, which reads the ticket's status and hands over to enqueue_late_rebuild.
 * An unreadable ticket or a failed peer lookup is logged and counts as nothing queued. For a
 * stored change, the ticket of the commit message comes first, then the attributed ticket, then
 * its same-content peers; the last two need an agent provenance class.
 */
#include "services/receipt/late.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/receipt_inputs.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/receipt/worker.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::late";

bool is_agent_evidence(std::string_view provenance_class) {
    constexpr std::array<std::string_view, 3> kAgentClasses = {"agent", "agent_shell", "trailer"};
    return std::find(kAgentClasses.begin(), kAgentClasses.end(), provenance_class) != kAgentClasses.end();
}

}  // namespace

std::string change_evidence(std::string_view file_path, const std::optional<std::string>& commit_hash) {
    constexpr std::size_t kShortHash = 7;
    // substr stops at the end of the hash, so one shorter than seven characters is shown whole and
    // an empty one does not throw.
    if (commit_hash) return fmt::format("commit {} ({})", commit_hash->substr(0, kShortHash), file_path);
    return fmt::format("change of {}", file_path);
}

bool queue_late_receipt(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                        std::string_view evidence) {
    auto task = db::queries::get_task_row(connection, std::string(task_id));
    if (!task) {
        logging::debug(kTarget, "late evidence ignored: ticket unreadable",
                       {{"task_id", task_id}, {"error", task.error().to_string()}});
        return false;
    }
    if (task->status != "review" && task->status != "done") return false;
    return enqueue_late_rebuild(connection, project_id, task_id, evidence);
}

std::uint32_t queue_same_blob_peers(db::Connection& connection, std::string_view project_id,
                                    std::string_view change_event_id, std::string_view task_id,
                                    std::string_view provenance_class, std::string_view evidence) {
    if (!is_agent_evidence(provenance_class)) return 0;
    auto peers = db::queries::same_blob_peer_tickets(connection, std::string(project_id), std::string(change_event_id),
                                                     std::string(task_id));
    if (!peers) {
        logging::warn(kTarget, "same-blob peers not queued",
                      {{"event_id", change_event_id}, {"error", peers.error().to_string()}});
        return 0;
    }
    std::uint32_t queued = 0;
    for (const auto& peer : *peers) {
        // Each peer passes the status check of queue_late_receipt, so of three peers with one
        // outside review and done, at most two are counted.
        if (queue_late_receipt(connection, project_id, peer, fmt::format("the same content on another ticket: {}", evidence))) {
            ++queued;
        }
    }
    return queued;
}

void queue_late_evidence_for_change(db::Connection& connection, std::string_view project_id,
                                    std::string_view change_event_id, const std::optional<std::string>& task_id,
                                    std::string_view provenance_class, std::string_view evidence,
                                    const std::optional<std::string>& commit_ticket) {
    if (commit_ticket) queue_late_receipt(connection, project_id, *commit_ticket, evidence);
    if (!task_id || !is_agent_evidence(provenance_class)) return;
    // An absent commit ticket never equals the set task_id, so the attributed ticket is queued
    // then. When both name the same ticket, the first call has already served it and just the
    // peers remain.
    if (task_id != commit_ticket) queue_late_receipt(connection, project_id, *task_id, evidence);
    queue_same_blob_peers(connection, project_id, change_event_id, *task_id, provenance_class, evidence);
}

}  // namespace kestrune::services::receipt
