// Queueing a judgement when the receipt build stores a new receipt version: a pending check for a
// receipt whose unexplained files lie in its ticket, a settled NO_ATTRIBUTABLE check for one
// whose files do not, nothing for a receipt without evidence. A newly queued check wakes the
// judgement worker and, when the project owes a canary, lets the receipt make one after the lock
// is released. Never fails towards the build: problems are logged and the build goes on.
#pragma once

#include <memory>

namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::judgement {

struct JudgementContext;

// Whether the receipt has any evidence: a positive count of sessions, touches, change events or
// commits in `sources_json`, or `claims` true.
bool receipt_has_sources(const db::queries::TicketReceipt& receipt);

// Runs with no lock held (takes "zerk::on_new_version" itself); see the file comment.
void on_new_version(const JudgementContext& context, const db::queries::TicketReceipt& receipt);

// Installs the receipt build's follow-ups: `on_new_version` for this context (held weakly) and the
// policy's bypass notice as before. Installing replaces the whole set.
void install_judgement_followups(std::weak_ptr<const JudgementContext> context);

}  // namespace kestrune::services::judgement
