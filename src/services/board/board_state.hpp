// The receipt board: one colour and one reason per ticket that has a receipt, derived afresh from
// the ticket's newest receipt and the rows around it (verdict, judgement check, policy decision,
// flag actions, pending moves, claim labels). Nothing of the board is stored; the only lasting
// effect is the policy decision's queueing of an undecided receipt that has no verdict.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/receipts.hpp"
#include "services/receipt/board_state_code.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::board {

struct BoardTicket {
    std::string task_id;
    receipt::BoardColor state = receipt::BoardColor::Grey;
    receipt::BoardReason reason = receipt::BoardReason::NoCheck;
};

// The project's judgement settings as applied (the defaults while the policy is locked).
struct AlertSettings {
    double cost_ratio = 2.0;
    bool alert_on_deterministic = false;
};

enum class SentBackStatus { None, SentBack, Returned };

// One ticket per task with a receipt, newest receipt first. Takes the main lock itself, at most
// 25 receipts per hold ("board_state::list", then "board_state::batch"); a poisoned lock is Other
// "database lock: <why>". The first error of any receipt ends the call: no partial board.
Result<std::vector<BoardTicket>> list_board_state(db::DbMutex& db, std::string_view project_id);

// The caller holds the main lock on `connection`.
Result<BoardTicket> board_ticket_for_receipt(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                             const AlertSettings& settings);
Result<SentBackStatus> sent_back_status(db::Connection& connection, std::string_view task_id);

}  // namespace kestrune::services::board
