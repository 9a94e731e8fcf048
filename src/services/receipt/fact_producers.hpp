// The scans that turn a ticket's gathered evidence into receipt facts: its risky commands, the
// touched files its prompts asked for, commits citing it without being attributed to it, hook
// triggers, trailer contradictions, same content committed under other tickets and the agent's
// own out-of-scope admissions. Pure functions; an empty input gives no facts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

inline constexpr std::size_t kRiskActionFactCap = 20;
inline constexpr std::size_t kContradictionEvidenceCap = 10;
inline constexpr std::size_t kShortHashLength = 7;

// One fact per (source, span) group of risk-action utterances: command groups first, then newest
// first (time as text, then position); at most `kRiskActionFactCap`.
std::vector<ReceiptFact> risk_action_facts(const std::vector<db::queries::SessionUtterance>& utterances);

// "prompt asked for: <paths>" for the touched paths that prompts (or path-mention and prompt-scope
// utterances) name, matched lower-cased; none when none is named.
std::optional<ReceiptFact> prompt_asked_fact(const std::vector<db::queries::SessionUtterance>& utterances,
                                             const std::vector<std::string>& touched_paths);

// "commit <short hash> message cites <reference>, not attributed", one per citing commit.
std::vector<ReceiptFact> commit_citation_facts(const std::vector<CitingCommit>& citing_commits);
// The receipt computation's name for the same scan.
inline std::vector<ReceiptFact> commit_message_facts(const std::vector<CitingCommit>& citing_commits) {
    return commit_citation_facts(citing_commits);
}

// "<kind label>: <path>" once per distinct text, `at` moved to the latest trigger.
std::vector<ReceiptFact> hook_trigger_facts(const std::vector<db::queries::HookTrigger>& triggers);

// One fact per other ticket that the write ledger names for files whose commits name this ticket.
std::vector<ReceiptFact> trailer_contradiction_facts(const std::vector<WrittenUnderOtherTicket>& contradictions,
                                                     std::string_view task_id);

// "same content committed under <other ticket name> trailer this phase", evidence [path, other id].
std::vector<ReceiptFact> same_content_facts(const std::vector<SameContentRow>& rows);

// "agent admitted: <entry>" per entry of the claims' out_of_scope list, evidence the touched paths
// the entry names that are in `admitted` (an ordered set); empty without claims.
std::vector<ReceiptFact> admitted_out_of_scope_facts(const std::optional<std::string>& claims_json,
                                                     const std::vector<std::string>& touched_paths,
                                                     const std::vector<std::string>& admitted);

}  // namespace kestrune::services::receipt
