// Same-content moves: after a receipt is stored, the files its agent left with the same content as a
// commit of another (human-authored, still open) ticket of the phase become pending moves with the
// source `same_blob`, at most kSameBlobMovesPerWeek per project and policy week. The caller holds the
// main database lock; proposals and the weekly count run on that one connection in sequence.
#pragma once

#include <cstdint>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::receipt {

struct ReceiptInputs;
using TicketReceipt = db::queries::TicketReceipt;

inline constexpr std::int64_t kSameBlobMovesPerWeek = 50;

// The number of pending moves inserted. Reads only the inputs' same-content rows and the receipt's
// id, task, project and facts; only the ticket's newest receipt proposes. Stops at the first store
// error (earlier proposals stay); reaching the weekly cap is a warning, not an error.
Result<std::uint64_t> propose_same_blob_moves(db::Connection& connection, const ReceiptInputs& inputs,
                                              const TicketReceipt& receipt);

// The same, with an error logged instead of returned: a failed proposal never fails a receipt build.
void propose_same_blob_moves_logged(db::Connection& connection, const ReceiptInputs& inputs,
                                    const TicketReceipt& receipt) noexcept;

}  // namespace kestrune::services::receipt
