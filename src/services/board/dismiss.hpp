// Dismissing a receipt: the developer sets aside a ticket's newest receipt when it has nothing
// behind it (proposal "unattributed", no sessions, touches, change events, commits or claims)
// instead of giving it a verdict. The receipt itself never changes; one `receipt_dismissal` row
// records when, and a second dismissal keeps the first time.
#pragma once

#include <memory>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::services::receipt {
struct ReceiptView;
}

namespace kestrune::services::board {

// One hold of the main lock ("receipt_dismiss::dismiss_receipt") covers the checks, the insert and
// the view, so a newer receipt stored meanwhile either makes this a conflict or waits. Refusals
// store nothing: NotFound "receipt {} not found"; Conflict "receipt {} is superseded by a newer
// receipt for this ticket"; Invalid "only a receipt with no evidence can be dismissed; give it a
// verdict instead". Answers the receipt's view with its `dismissed_at`.
Result<receipt::ReceiptView> dismiss_receipt(const std::shared_ptr<db::DbMutex>& db, const std::string& receipt_id);

}  // namespace kestrune::services::board
