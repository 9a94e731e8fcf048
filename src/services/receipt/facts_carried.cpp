/*
 * Extends the new facts with those of the previous version that is_carried recognises by their
 * text, then with the justification facts stored for that version. FactList holds the growing list
 * and refuses a fact equal to one it already has. With a previous receipt the new text must parse
 * as an array even if nothing gets appended; without one it is returned unread.
 */
#include "services/receipt/facts_carried.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/policy/justification_facts.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {
namespace {

// What happened to the previous version after it was built: a move to another ticket, an agent
// citing another ticket for a file, an agent denying a file it wrote.
bool is_carried(const nlohmann::ordered_json& element) {
    if (!element.is_object()) return false;
    const auto it = element.find("fact");
    if (it == element.end() || !it->is_string()) return false;
    const std::string& text = it->get_ref<const std::string&>();
    if (text == kReattributedFact || text == kAgentDeniedFact) return true;
    // The search for " for " starts behind the prefix, so the prefix's own words cannot satisfy
    // it; the starts_with test before it keeps the substr in range.
    return text.starts_with(kAgentCitesPrefix) &&
           std::string_view(text).substr(kAgentCitesPrefix.size()).find(" for ") != std::string_view::npos;
}

// Facts are the same when their JSON values are equal, member order aside.
class FactList {
public:
    explicit FactList(nlohmann::ordered_json facts) : facts_(std::move(facts)) {
        // Keys are plain json values, whose objects sort their members, so equality ignores the
        // order that ordered_json preserves. Repeats already in the starting list stay.
        for (const auto& fact : facts_) keys_.emplace_back(fact);
    }
    bool append_new(const nlohmann::ordered_json& fact) {
        nlohmann::json key(fact);
        if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
        facts_.push_back(fact);
        keys_.push_back(std::move(key));
        return true;
    }
    const nlohmann::ordered_json& facts() const { return facts_; }

private:
    nlohmann::ordered_json facts_;
    std::vector<nlohmann::json> keys_;
};

}  // namespace

Result<std::string> rule_scan_facts(db::Connection& connection, std::string_view new_facts_json,
                                    const std::optional<TicketReceipt>& previous) {
    if (!previous) return std::string(new_facts_json);

    util::json::ReadOptions lenient;
    lenient.last_duplicate_wins = true;
    auto previous_facts = util::json::parse_ordered(previous->facts_json, lenient);
    // An unreadable previous list only means nothing is carried over, whereas unreadable new facts
    // fail the call below.
    if (!previous_facts || !previous_facts->is_array()) previous_facts = nlohmann::ordered_json::array();

    auto justified = policy::justification_facts(connection, previous->id);
    if (!justified) return fail(justified.error());

    auto new_facts = util::json::parse_ordered(new_facts_json, lenient);
    if (!new_facts) return fail(AppError(new_facts.error()));
    if (!new_facts->is_array()) return fail(AppError(core::JsonError{"facts are not a JSON array"}));

    FactList result(std::move(*new_facts));
    bool added = false;
    for (const auto& fact : *previous_facts) {
        // append_new must stand left of the `||`; the other way round, the first success would
        // short-circuit and the remaining facts would be dropped.
        if (is_carried(fact)) added = result.append_new(fact) || added;
    }
    for (const auto& fact : *justified) added = result.append_new(fact) || added;
    // Writing the parsed list again could change spacing or drop repeated members, so the original
    // text goes back.
    if (!added) return std::string(new_facts_json);
    return util::json::write(result.facts());
}

}  // namespace kestrune::services::receipt
