// What the `Kestrune-Ticket` trailers of a ticket's commits say about its receipt: commits whose
// trailer names the ticket although the ticket text names none of their files, and a note when
// the touched files come from commits that trailers attribute to two or more other tickets.
// Change events without a commit hash or message are ignored. Pure.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "services/receipt/build_steps.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

// The files of each commit whose trailer names `task_id` (exact text), grouped by commit in
// first-seen order.
std::vector<TrailerCommit> trailer_commits(const std::vector<ChangeEventRow>& change_events, std::string_view task_id);

// "trailer unsupported: commit <short>" facts for those commits (see `CommitRuleHits`).
std::vector<ReceiptFact> trailer_attributed_files(const std::vector<ChangeEventRow>& change_events,
                                                  std::string_view task_id, std::string_view ticket_text);

// "Touched files come from commits attributed to N other tickets", the commits' short hashes as
// evidence, when trailers of the ticket's commits name at least two other tickets; none otherwise.
std::optional<ReceiptFact> trailer_attribution_note(const std::vector<ChangeEventRow>& change_events,
                                                    std::string_view task_id);

}  // namespace kestrune::services::receipt
