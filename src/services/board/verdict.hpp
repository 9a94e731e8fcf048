// The developer's verdict on a receipt: the note rules, the claim label a verdict implies and the
// labelling of a receipt's claims from a verdict (also used by the flag answers), and the verdict
// operation itself.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/receipts.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db
namespace kestrune::services::task_comments {
class TaskCommentService;
}

namespace kestrune::services::receipt {
struct ReceiptView;
}

namespace kestrune::services::board {

inline constexpr std::size_t kVerdictNoteLimit = 4000;

// A verdict word with the label its comment shows and the claim label it implies (empty: none).
struct VerdictKind {
    std::string_view verdict;
    std::string_view display;
    std::string_view claim_label;
};

inline constexpr VerdictKind kVerdictKinds[] = {
    {"on_plan", "On plan", "expected"},
    {"off_plan", "Off plan \u2192 ticket", "not_expected"},
    {"fix_spec", "Fix spec", ""},
    {"not_mine", "Not this ticket's work", "not_mine"},
};

// Exact, case-sensitive; null for any other word.
const VerdictKind* find_verdict_kind(std::string_view verdict);
// "on_plan, off_plan, fix_spec, not_mine".
std::string verdict_choices();

// Trimmed of Unicode white space; empty means no note. Refused (Invalid): over 4000 bytes ("note is
// <n> bytes; the limit is 4000"), or holding a control, line-separator or bidi character.
Result<std::optional<std::string>> check_verdict_note(const std::optional<std::string>& note);

// "expected" for on_plan, "not_expected" for off_plan, "not_mine" for not_mine; none otherwise.
std::optional<std::string_view> claim_label_for_verdict(std::string_view verdict);

// Labels each claim (path group) of the receipt's own files with the label the verdict implies
// (source "verdict"), skipping claims already labelled, and adds one answer to the project's
// calibration when it wrote a label. All inside one savepoint on `connection`, rolled back on
// failure. A verdict that implies no label (fix_spec) writes nothing and answers 0.
// `task_created_at` opens the provenance window; `answered_at` is the labels' time.
Result<std::size_t> label_claims_from_verdict(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                              std::string_view task_created_at, std::string_view verdict,
                                              std::string_view answered_at);

struct VerdictRequest {
    std::string receipt_id;
    std::string verdict;
    std::optional<std::string> note;
    std::string actor_kind;  // only "user" may give a verdict
    std::string actor_detail;
};

// The whole operation: checks, main lock ("receipt_verdict::set_verdict"), newest-receipt check,
// verdict row, claim labels (a failure is logged and the verdict stays), the note's comment, and
// the receipt's view with its new verdict. Errors carry their kinds (Forbidden, Invalid,
// NotFound, Conflict "receipt <id> is superseded by a newer receipt for this ticket").
// `comments` writes the note's comment on the held connection.
Result<receipt::ReceiptView> set_verdict(const std::shared_ptr<db::DbMutex>& db,
                                         const task_comments::TaskCommentService& comments,
                                         const VerdictRequest& request);

}  // namespace kestrune::services::board
