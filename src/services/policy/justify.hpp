// An agent's justification of its ticket's newest receipt: per judged file, the criterion the
// change serves, the ticket it belongs to instead, or that it is not the agent's work. Answers
// become facts on the receipt ("agent cites AC1 for src/a.rs", "agent denied a file it wrote") and
// proposed moves (`pending_move`, source agent_justify); all of one call or none of it, under the
// savepoint `policy_justify`. The caller (the justify route) holds the main lock and has already
// checked the answers against the receipt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::policy {

enum class JustifyAnswerKind { Criterion, Reattribute, NotMine };
std::string_view justify_answer_text(JustifyAnswerKind kind);                // "criterion", "reattribute", "not_mine"
std::optional<JustifyAnswerKind> parse_justify_answer(std::string_view text);  // exact words only

struct JustifiedFile {
    std::string path;
    JustifyAnswerKind answer = JustifyAnswerKind::Criterion;
    std::optional<std::string> criterion;  // a criterion key ("AC3"); used by Criterion only
    std::string task_id;                   // the target ticket; used by Reattribute only
    bool operator==(const JustifiedFile&) const = default;
};

// A path whose answer recorded nothing, and why, in words for the agent that answered.
struct IgnoredAnswer {
    std::string path;
    std::string reason;
    bool operator==(const IgnoredAnswer&) const = default;
};

struct JustifyOutcome {
    std::uint64_t facts_recorded = 0;     // facts newly added (known ones are not counted)
    std::uint64_t pending_moves = 0;      // moves newly proposed
    std::vector<IgnoredAnswer> ignored;   // in answer order
    bool operator==(const JustifyOutcome&) const = default;
};

// Fails before writing anything with "ticket receipt not found: <id>" or "receipt <id> is not its
// ticket's latest version"; a reattribute answer without `session_id` fails the whole call with
// "a reattribute answer needs the agent's session" (earlier answers are rolled back).
Result<JustifyOutcome> justify_receipt(db::Connection& connection, std::string_view receipt_id,
                                       const std::vector<JustifiedFile>& files,
                                       std::optional<std::string_view> session_id);

// The receipt's paths of this ticket in receipt order, without paths holding a control character,
// at most the first 20.
inline constexpr std::size_t kJustifiablePathLimit = 20;
Result<std::vector<std::string>> justifiable_paths(const db::queries::TicketReceipt& receipt);

// The facts of a stored justification's `files` object (path -> entry), in path order: a not_mine
// answer with the fact code "agent_denied_own_write", and a reattribute answer with a text
// `task_id`. Anything else yields nothing; a non-object yields nothing.
std::vector<nlohmann::ordered_json> justified_file_facts(const nlohmann::json& files);

}  // namespace kestrune::services::policy
