// The flags view of a ticket: what the ticket's newest receipt asks of the developer. The attention
// claims of its newest judged receipt, each with the answer that counts for it and the pending file
// moves that concern it; the answers given since the last verdict; whether the whole ticket must
// be answered now and the board reason that explains why; whether the receipt names files or risk
// actions a send-back could carry.
//
// Everything is read on each call and nothing is stored. Every call runs on the main connection the
// caller holds under the labelled lock (the flags route, the flag answers, the board's batches);
// none locks. The first database error ends a call unchanged; no partial view is returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/flag_actions.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/queries/receipts.hpp"
#include "services/receipt/claims_attention.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::board {

using db::queries::FlagAction;
using db::queries::PendingMove;
using db::queries::TicketReceipt;
using receipt::ClaimEntry;

// A pending move with the name of its target ticket, when that ticket is in the receipt's project.
struct FlagMove {
    PendingMove move;
    std::optional<std::string> target_name;
};

// One attention claim of the judged receipt with what has been done about it.
struct FlagItem {
    ClaimEntry claim;
    std::vector<FlagMove> moves;                     // pending moves of the claim's paths, oldest first
    std::optional<FlagAction> answer;                // the answer that counts for the claim
    std::optional<std::string> answer_target_name;  // the answer's target ticket, in the project
    bool returned = false;  // answered send_back and the ticket is back in review or done
};

// Unexplained files and risk-action texts of a receipt: what a whole-ticket send-back can carry.
struct FlagSubjects {
    std::vector<std::string> files;
    std::vector<std::string> risk_actions;
};

struct TaskFlags {
    std::optional<TicketReceipt> receipt;  // the ticket's newest receipt
    std::optional<std::string> verdict;    // its newest verdict's text
    bool awaits = false;                   // the receipt waits for the developer
    std::vector<FlagItem> items;
    std::vector<FlagAction> answers;  // newest per label since the last verdict on other receipts, items' keys left out
    std::optional<FlagAction> whole_ticket_answer;
    bool asks_whole_ticket = false;           // the whole ticket must be answered now
    std::optional<std::string> board_reason;  // the board reason's wire text, only when asks_whole_ticket
    bool has_subjects = false;                // receipt_flag_subjects names a file or a risk action
};

// The empty view (no receipt, no items, every flag false) for a ticket without a receipt.
Result<TaskFlags> load_task_flags(db::Connection& connection, std::string_view task_id);

// Empty when the ticket has no judged receipt.
Result<std::vector<FlagItem>> load_flag_items(db::Connection& connection, std::string_view task_id);

struct WholeTicketAnswer {
    std::optional<FlagAction> answer;  // the newest whole-ticket answer, when it was given on the receipt
    bool verdict_after = false;        // an unanswered verdict of the receipt is not older than it
};
Result<WholeTicketAnswer> whole_ticket_answer(db::Connection& connection, std::string_view task_id,
                                              std::string_view receipt_id);

// Whether answers are still owed since a whole-ticket send-back of a ticket back in review or done.
Result<bool> owes_answers_since_send_back(db::Connection& connection, const WholeTicketAnswer& whole,
                                          bool in_review, const std::vector<FlagItem>& items);

// Exactly "review" and "done" (case matters).
bool is_review_or_done(std::string_view status);

// No database access; unreadable JSON gives empty lists.
FlagSubjects receipt_flag_subjects(const TicketReceipt& receipt);

}  // namespace kestrune::services::board
