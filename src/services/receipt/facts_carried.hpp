// Facts a rebuilt receipt keeps from its previous version: what happened to that version after it
// was built (a file moved to another ticket, the agent citing another ticket for a file or denying
// a file it wrote) and the facts of the agent's justification stored for it. The caller holds the
// database lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// The new facts text with the previous version's carried facts and the justification facts
// appended (each unless an equal fact is already there). Returns `new_facts_json` unchanged, byte
// for byte, when nothing is added or there is no previous receipt. Fails when the new text is not
// a JSON array or the justification cannot be read.
Result<std::string> rule_scan_facts(db::Connection& connection, std::string_view new_facts_json,
                                    const std::optional<TicketReceipt>& previous);

}  // namespace kestrune::services::receipt
