// Whether a receipt version has nothing behind it: it proposes "unattributed" and its sources
// record no session, touch, change event or commit and no claims. Such a version never waits for
// the developer. Reads only the receipt's own fields; pure, any thread.
#pragma once

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

// True when `proposal` is exactly "unattributed" and `sources_json` parses as JSON that, when it
// is an object, holds no positive `sessions`, `touches`, `change_events` or `commits` count and no
// `claims` true (a JSON value that is not an object counts as empty). Text that does not parse: false.
bool is_empty_unattributed(const TicketReceipt& receipt);

}  // namespace kestrune::services::receipt
