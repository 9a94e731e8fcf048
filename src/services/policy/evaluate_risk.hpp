// Whether a receipt's risk actions stand: the ticket's developer-written text or a prompt of the
// developer shortly before the command in the same session may sanction a risky command; an agent's
// deletion of a test file always stands. From these come the latest risk time of a receipt (what
// makes a decision a bypass alert) and the sanction a digest may cite.
//
// `since` is an optional cut-off (a user verdict's time): only risk actions, prompts and changes
// after it count. The database operations run on the main connection the caller holds under the
// labelled lock and write nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
struct SessionUtterance;
}  // namespace kestrune::db::queries

namespace kestrune::services::policy {

using RiskInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// One stored utterance as the sanction test reads it; `position` is its index among all the
// ticket's utterances, so smaller means stored earlier.
struct RiskUtterance {
    std::string span;
    std::string session_id;
    std::string ts;
    std::size_t position = 0;
    bool span_cut = false;
    bool operator==(const RiskUtterance&) const = default;
};

// What the sanction test knows about a ticket, built fresh per call.
struct RiskContext {
    std::string ticket_text;                 // the developer's own ticket words; empty otherwise
    std::vector<std::string> prompt_spans;   // the spans of `prompts`
    std::vector<RiskUtterance> prompts;      // prompt_scope utterances of source prompt
    std::vector<RiskUtterance> commands;     // risk_action utterances of source command
    bool operator==(const RiskContext&) const = default;
};

// The ticket's words for the sanction test: lines echoing a prompt ("prompt asked for:") dropped,
// paths and file names left out, the other words joined by single blanks.
std::string ticket_prose_words(std::string_view authorship_text);

RiskContext build_risk_context(std::string_view authorship_text,
                               const std::vector<db::queries::SessionUtterance>& utterances);

// Never fails: a part that cannot be read is logged and left empty.
RiskContext load_risk_context(db::Connection& connection, const db::queries::TicketReceipt& receipt);

bool ticket_text_sanctions(std::string_view command, std::string_view ticket_text);

// The prompts that sanction one risk action: every occurrence of the command at its time needs one
// earlier prompt of its session quoting it, with no session boundary between; all or nothing.
std::vector<RiskUtterance> sanctioning_prompts(std::string_view command, const std::optional<std::string>& at,
                                               const RiskContext& context, const std::optional<std::string>& since);

struct UnsanctionedRisk {
    RiskInstant at;
    std::string command;
};

// The latest risk action nothing sanctioned (a later fact wins a tie).
std::optional<UnsanctionedRisk> first_unsanctioned_risk(const db::queries::TicketReceipt& receipt,
                                                        const RiskContext& context,
                                                        const std::optional<std::string>& since);

// The spans of the prompts that sanctioned the latest prompt-sanctioned action, joined by " | ".
std::optional<std::string> latest_sanction_text(const db::queries::TicketReceipt& receipt, const RiskContext& context,
                                                const std::optional<std::string>& since);

// The newest time an agent removed a file the receipt reports as a deleted test; `skip_notified`
// leaves out deletions the developer was already told about. A matching change whose time is not
// RFC 3339 fails the whole read.
Result<std::optional<std::string>> latest_deleted_test_change(db::Connection& connection,
                                                              const db::queries::TicketReceipt& receipt,
                                                              const std::optional<std::string>& since,
                                                              bool skip_notified);

// The later of the latest unsanctioned risk action (prompts counted only `with_prompts`) and the
// latest deleted test; UTC text with milliseconds.
Result<std::optional<std::string>> latest_risk_time(db::Connection& connection,
                                                    const db::queries::TicketReceipt& receipt,
                                                    const std::optional<std::string>& since, bool with_prompts);
// The same, leaving out test deletions the developer was already notified of.
Result<std::optional<std::string>> latest_bypass_risk_time(db::Connection& connection,
                                                           const db::queries::TicketReceipt& receipt,
                                                           const std::optional<std::string>& since,
                                                           bool with_prompts);

// What the decision's features read of the risk actions: the latest unsanctioned one and, when
// none stands, the sanction. Without prompts neither prompts nor the ticket text sanction.
struct RiskSanctionState {
    std::optional<RiskInstant> unsanctioned_at;
    std::optional<std::string> sanction;
};
RiskSanctionState risk_sanction_state(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                      const std::optional<std::string>& since, bool with_prompts);

}  // namespace kestrune::services::policy
