/*
 * Reads flagged commands out of a receipt's facts and compares their times with a given one.
 * risk_fact_after parses the list afresh on every call and stops at the first later fact.
 */
#include "services/policy/risk_facts.hpp"

#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

constexpr std::string_view kRiskPrefix = "risk action [";
constexpr std::string_view kSourceEnd = "]: ";
constexpr std::string_view kCommandSource = "command";

std::optional<RiskFact> risk_fact_of(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto fact = element.find("fact");
    if (fact == element.end() || !fact->is_string()) return std::nullopt;
    const std::string& text = fact->get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(kRiskPrefix)) return std::nullopt;
    // The first "]: " after the prefix ends the source, so the same characters inside a command
    // are kept. In "risk action [command]: rm -rf build" the source ends at index 20 and the
    // command starts at 23.
    const std::size_t end = text.find(kSourceEnd, kRiskPrefix.size());
    if (end == std::string::npos) return std::nullopt;
    if (std::string_view(text).substr(kRiskPrefix.size(), end - kRiskPrefix.size()) != kCommandSource) return std::nullopt;
    RiskFact out{text.substr(end + kSourceEnd.size()), std::nullopt};
    const auto at = element.find("at");
    // A missing or non-text time still leaves a fact, but fact_time_after never counts it as
    // later.
    if (at != element.end() && at->is_string()) out.at = at->get<std::string>();
    return out;
}

}  // namespace

std::vector<RiskFact> parse_risk_facts(std::string_view facts_json) {
    std::vector<RiskFact> out;
    auto parsed = util::json::parse(facts_json, {.last_duplicate_wins = true});
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& element : *parsed) {
        if (auto fact = risk_fact_of(element)) out.push_back(std::move(*fact));
    }
    return out;
}

bool fact_time_after(const std::optional<std::string>& a, std::string_view b) {
    if (!a) return false;
    const auto first = util::time::read_rfc3339(*a);
    const auto second = util::time::read_rfc3339(b);
    // Compares instants in UTC, so offsets do not mislead: 10:00+02:00 is 08:00 UTC and not after
    // 09:00Z on the same day.
    return first && second && first->utc > second->utc;
}

bool risk_fact_after(std::string_view facts_json, std::string_view time) {
    for (const auto& fact : parse_risk_facts(facts_json)) {
        if (fact_time_after(fact.at, time)) return true;
    }
    return false;
}

}  // namespace kestrune::services::policy
