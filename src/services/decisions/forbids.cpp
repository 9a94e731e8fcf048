/*
 * Validates a decision's forbids text and then writes it through the query layer, so a refused
 * text never reaches the database and the caller gets the row as read back after the update.
 */
#include "services/decisions/forbids.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"

namespace kestrune::services::decisions {

namespace {
// An empty array skips the loop and passes, while `["a", 1]` fails at its second element.
bool is_array_of_strings(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}
}  // namespace

Result<void> check_forbids(std::string_view forbids) {
    auto parsed = util::json::parse(forbids, {.last_duplicate_wins = true});
    if (!parsed) return fail(AppError::invalid(fmt::format("forbids is not valid JSON: {}", parsed.error().message)));
    if (!is_array_of_strings(*parsed)) return fail(AppError::invalid(std::string(kForbidsNotArrayOfStrings)));
    return {};
}

Result<db::queries::Decision> update_decision_forbids(db::Connection& connection, const std::string& decision_id,
                                                      const std::string& forbids) {
    if (auto ok = check_forbids(forbids); !ok) return fail(ok.error());
    auto changed = db::queries::set_decision_forbids(connection, decision_id, forbids);
    if (!changed) return fail(changed.error());
    // The count of changed rows doubles as the existence test: zero means no decision has this id,
    // so no lookup comes first.
    if (*changed == 0) return fail(AppError::not_found(fmt::format("decision not found: {}", decision_id)));
    return db::queries::get_decision_row(connection, decision_id);
}

}  // namespace kestrune::services::decisions
