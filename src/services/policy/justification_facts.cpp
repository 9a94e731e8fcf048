/*
 * Walks from a receipt's stored justification text down to its `justification.files` member and
 * hands that to `justified_file_facts`, which builds the facts. Only a failed database read is an
 * error; each missing or misshapen level on the way ends with an empty list.
 */
#include "services/policy/justification_facts.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/policy_ledger.hpp"
#include "services/policy/justify.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::policy {

Result<std::vector<nlohmann::ordered_json>> justification_facts(db::Connection& connection,
                                                                std::string_view receipt_id) {
    auto stored = db::queries::ledger_justification_json(connection, receipt_id);
    if (!stored) return fail(stored.error());
    std::vector<nlohmann::ordered_json> facts;
    if (!*stored) return facts;
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    const auto record = util::json::parse(**stored, options);
    if (!record || !record->is_object()) return facts;  // an unreadable justification adds nothing
    const auto justification = record->find("justification");
    if (justification == record->end() || !justification->is_object()) return facts;
    const auto files = justification->find("files");
    // No type check is needed at this level, since `justified_file_facts` answers an empty list
    // for anything but an object.
    if (files == justification->end()) return facts;
    return justified_file_facts(*files);
}

}  // namespace kestrune::services::policy
