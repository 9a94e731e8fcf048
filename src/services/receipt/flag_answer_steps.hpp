// The steps behind POST /receipts/:id/flag-actions once the route has checked the caller, locked
// the main database and found the receipt to be its ticket's newest:
//   - a whole-ticket answer (no label key): keep or send_back, stored as a flag action with the
//     user verdict it implies (on_plan / off_plan) in one transaction, then the claim labels;
//   - an answer to one flag item: keep, move_existing, move_new (a ticket is created for the
//     files, and removed again when the answer cannot be recorded) or send_back.
// A send-back puts the ticket back to `in_progress` and posts a human comment first; those stay
// when a later step fails.
//
// Every step runs on the caller's held main connection; ticket and comment writes go through the
// local-write road (which takes the version history after the main lock). Errors carry their kind
// (Invalid for a refused field, NotFound, the road's refusals); the route maps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/flag_actions.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::sync {
class LocalWriteRoad;
}
namespace kestrune::services::task_comments {
class TaskCommentService;
}

namespace kestrune::services::receipt {

// The answer as the request sent it (the body's members) and what the route read for it.
struct FlagAnswerContext {
    db::queries::TicketReceipt receipt;  // the answered receipt, its ticket's newest
    db::queries::Task task;              // the receipt's ticket, read under the same hold
    std::string actor_detail;            // after the colon of X-Kestrune-Actor; the writes' detail
    std::string now;                     // RFC 3339 UTC with milliseconds and Z, read once
    const sync::LocalWriteRoad* road = nullptr;                    // ticket writes
    const task_comments::TaskCommentService* comments = nullptr;  // the send-back comment
    db::queries::FlagActionKind action = db::queries::FlagActionKind::Keep;
    std::optional<std::uint32_t> ms_to_tap;
    std::optional<std::string> label_key;
    std::optional<std::string> to_task_id;
    std::optional<std::string> hash;
    std::optional<std::string> new_ticket_name;
};

struct FlagAnswerOutcome {
    enum class Kind {
        Answered,        // recorded; created_task_id names a ticket a move_new answer created
        Stale,           // the receipt or item was answered or replaced since it was shown
        FlaggedChanged,  // the item is there but its label key changed
        NothingToMove,   // a move would move no change an agent made
    };
    Kind kind = Kind::Answered;
    std::optional<std::string> created_task_id;
};

inline constexpr std::size_t kNewTicketNameMaxBytes = 255;
inline constexpr std::size_t kSplitDescriptionMaxBytes = 50000;
inline constexpr std::size_t kSendBackCommentMaxBytes = 10000;

Result<FlagAnswerOutcome> answer_whole_ticket(db::Connection& connection, const FlagAnswerContext& context);
Result<FlagAnswerOutcome> answer_flag_item(db::Connection& connection, const FlagAnswerContext& context);

// The trimmed name of the ticket to create, or Invalid ("new_ticket_name is required", the size
// message, or the forbidden-character message).
Result<std::string> validate_new_ticket_name(const std::optional<std::string>& name);

// The id of the existing ticket the files move to, or Invalid naming what is wrong with it.
Result<std::string> check_move_target(db::Connection& connection, const FlagAnswerContext& context);

// Hands the ticket back: status `in_progress` (unless it is already), then a human comment with
// send_back_text of the paths and commands, not posted again while an identical comment is the
// ticket's newest human comment and no answer under `label_key` came since.
Result<void> send_back_task(db::Connection& connection, const FlagAnswerContext& context,
                            const std::optional<std::string>& label_key, const std::vector<std::string>& paths,
                            const std::vector<std::string>& commands);

}  // namespace kestrune::services::receipt
