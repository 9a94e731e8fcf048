// The risk-action facts of a receipt (`facts_json`): the shell commands the agent ran that the
// risk scan flagged, with the time each ran. Pure; any thread; unreadable facts are no facts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::policy {

struct RiskFact {
    std::string command;
    std::optional<std::string> at;  // as stored, not checked
};

// The facts whose text is "risk action [command]: <command>", in array order.
std::vector<RiskFact> parse_risk_facts(std::string_view facts_json);

// True when `a` is present, both read as RFC 3339 and `a` is strictly later than `b`.
bool fact_time_after(const std::optional<std::string>& a, std::string_view b);

// True when a risk fact of the facts ran after `time`: a verdict given before a risk action does
// not speak for it.
bool risk_fact_after(std::string_view facts_json, std::string_view time);

}  // namespace kestrune::services::policy
