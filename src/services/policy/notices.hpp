// What the judgement's alert notices need of the ledger: the judged files of an alerted receipt that
// no earlier scope notice of its ticket named (recorded as named when returned), and the short list
// form of names in a notice. The caller holds the main connection under the labelled lock.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::policy {

// The flagged files of the latest receipt's alert that neither an earlier scope notice of the ticket
// nor one of its claim labels named, in byte order; none when there are none. When it returns files
// every flagged file is recorded in the entry's `scope_notified`.
Result<std::optional<std::vector<std::string>>> claim_scope_alert(db::Connection& connection,
                                                                  const db::queries::TicketReceipt& receipt);

// Every path named by a scope notice of the ticket's ledger entries.
Result<std::set<std::string>> notified_scope_paths(db::Connection& connection, std::string_view task_id);

// "a, b, c"; more than three: "a, b, c and 2 more"; nothing: "".
std::string join_first_three(const std::vector<std::string>& names);

}  // namespace kestrune::services::policy
