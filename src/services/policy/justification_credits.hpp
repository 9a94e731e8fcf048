// Credits recorded with an agent's justification answers, read back from the policy ledger
// (`justification_json` at `$.justification.files`, one entry per path): per policy week for the
// policy health view, per receipt for the receipt metrics. Reads only, on the caller's connection
// under the main lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::policy {

// (receipt id, file entry) for every file entry of the project's ledger, rows in query order and
// each row's entries in path order. Rows without valid JSON or without a files object are skipped;
// a files text that does not parse as an object fails the whole read (serialization error).
Result<std::vector<std::pair<std::string, nlohmann::json>>> justification_file_entries(db::Connection& connection,
                                                                                       std::string_view project_id);

// The sum of the numeric "credits" of the entries whose "asked_at" lies in the policy week of
// `decided_at`. Entries without a readable "asked_at" are dropped silently; an unreadable
// `decided_at` fails with "decided_at is not an RFC 3339 timestamp (…): …".
Result<double> weekly_justification_credits(db::Connection& connection, std::string_view project_id,
                                            std::string_view decided_at);

// Receipt id -> the sum of its entries' finite numeric credits; receipts without any are absent.
Result<std::map<std::string, double>> justify_credits_by_receipt(db::Connection& connection,
                                                                std::string_view project_id);

}  // namespace kestrune::services::policy
