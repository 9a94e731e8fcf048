// Carrying a developer's verdict forward to a new version of a ticket's receipt whose content did
// not change in the ways that matter. Only the newest earlier version that has a verdict decides;
// a risk action after that verdict, or any difference in judge, proposal, files, facts (same-
// content facts aside), findings or sources (claims aside), keeps the new version unjudged.
// Trigger, build time, content hash, claims, sections and the report link are not compared.
//
// A carried row copies the verdict text and the old verdict's own time, with `carried_from` set;
// it has no note, labels no claims and changes no calibration. The caller holds the main lock.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// True when a verdict was carried to `stored` (just inserted). Errors are the database's.
Result<bool> carry_forward_verdict(db::Connection& connection, const TicketReceipt& stored);

// The sources object without its `claims` member; none when the text is not a JSON object.
std::optional<nlohmann::json> comparable_sources(std::string_view sources_json);
// Equal as JSON values after `comparable_sources` (both none also matches).
bool sources_match(std::string_view sources_json, const std::optional<nlohmann::json>& earlier);

}  // namespace kestrune::services::receipt
