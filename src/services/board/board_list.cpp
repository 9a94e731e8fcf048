// The whole board of a project, read in short lock holds so that a large board never keeps the
// hooks, the receipt worker or other routes waiting for long.
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/savepoint.hpp"
#include "services/board/board_state.hpp"
#include "services/judgement/zerk_settings.hpp"

namespace kestrune::services::board {

namespace {

constexpr std::size_t kReceiptsPerHold = 25;

// The board's own poison wording: the route answers it as an internal error with this text.
Result<db::DbLockGuard> lock_board_db(db::DbMutex& db, const char* holder) {
    auto locked = db::lock_db(db, holder);
    if (!locked) return fail(AppError::other("database lock: " + locked.error().to_string()));
    return locked;
}

}  // namespace

Result<std::vector<BoardTicket>> list_board_state(db::DbMutex& db, std::string_view project_id) {
    AlertSettings settings;
    std::vector<db::queries::TicketReceipt> receipts;
    {
        auto locked = lock_board_db(db, "board_state::list");
        if (!locked) return fail(locked.error());
        auto input = judgement::project_policy_input(**locked, project_id);
        if (!input) return fail(input.error());
        settings = AlertSettings{input->cost_ratio, input->alert_on_deterministic};
        auto listed = db::queries::query_receipts(**locked, db::queries::ReceiptOrder::ProjectLatestPerTask, project_id);
        if (!listed) return fail(listed.error());
        receipts = std::move(*listed);
    }
    // Between holds other writers may run; each ticket reflects what its own hold reads, and the
    // receipt list stays the one read above.
    std::vector<BoardTicket> tickets;
    tickets.reserve(receipts.size());
    for (std::size_t start = 0; start < receipts.size(); start += kReceiptsPerHold) {
        auto locked = lock_board_db(db, "board_state::batch");
        if (!locked) return fail(locked.error());
        // One read transaction per hold: the batch's many small reads share one snapshot and one
        // file lock instead of taking both per statement. The board writes nothing.
        auto snapshot = db::Savepoint::begin(**locked, "board_state_batch");
        if (!snapshot) return fail(snapshot.error());
        const std::size_t end = std::min(receipts.size(), start + kReceiptsPerHold);
        for (std::size_t at = start; at < end; ++at) {
            auto ticket = board_ticket_for_receipt(**locked, receipts[at], settings);
            if (!ticket) return fail(ticket.error());
            tickets.push_back(std::move(*ticket));
        }
        if (auto released = snapshot->release(); !released) return fail(released.error());
    }
    return tickets;
}

}  // namespace kestrune::services::board
