// The receipt builds that moves to review or done owed when the program last stopped. The move
// marks its ticket in its own transaction (sync/apply.cpp) and queues the build in memory; a stop
// before the build stored a receipt loses the queue but not the mark. At start every marked ticket
// is queued again, once, with the trigger of its move; the worker's due check and the build clear
// the mark. A ticket in review without a mark (moved by an older build) is left alone.
#pragma once

#include <cstddef>

namespace kestrune::services::receipt {

struct ReceiptBuildContext;

// Queues every owed build with the receipt worker and logs them in one record; returns how many
// were queued. Call after the worker has started. Blocks on the main database lock.
std::size_t requeue_owed_receipts(const ReceiptBuildContext& context);

}  // namespace kestrune::services::receipt
