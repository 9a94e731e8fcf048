// The JSON record stored in `policy_ledger.justification_json`: why the policy took its rung.
//
// Reading never fails: text that is not a JSON object reads as the default record, and a known
// member of the wrong type reads as its default and is dropped. Members this build does not know
// are kept and written back after the known ones, in name order. JSON values carried unchanged
// (`evidence`, the agent's per-file answers, unknown members) are held as compact JSON text,
// whose object members come in name order. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::db::queries {

// Compact JSON text of one value (never null where the record says "any value except null").
using JsonText = std::string;

// Why a decision took its rung.
enum class JustificationReason { SpecOutOfDate, NoFileFlagged, BelowGuard, RiskSanctioned, DeclaredDelta };
// "spec_out_of_date", "no_file_flagged", "below_guard", "risk_sanctioned", "declared_delta".
std::string_view justification_reason_text(JustificationReason reason);
// The exact text; none for anything else (letter case counts).
std::optional<JustificationReason> justification_reason_from_text(std::string_view text);

// The one value of `direct`: the decision went straight to an alert from the top band.
enum class DirectRoute { TopBin };

// An agent's justification of the receipt's files, carried unchanged from one entry to the next.
struct AgentJustification {
    std::map<std::string, JsonText> files;  // path -> the agent's answer for it
    double lr = 1.0;
    std::vector<std::string> pending;
    bool truncated = false;
    std::map<std::string, JsonText> other;
    bool operator==(const AgentJustification&) const = default;
};

struct LedgerJustification {
    bool asked_agent = false;
    std::optional<std::string> bypass_at;
    std::set<std::string> scope_notified;  // paths already named in a scope notice
    std::optional<AgentJustification> justification;
    std::optional<JustificationReason> reason;
    std::optional<DirectRoute> direct;
    bool reader = false;
    bool bypass = false;
    bool over_budget = false;
    std::optional<JsonText> evidence;  // the decision's features, a JSON object
    std::optional<double> p_star;
    std::optional<std::uint32_t> rules_version;
    std::optional<std::string> app_version;
    std::map<std::string, JsonText> other;
    bool operator==(const LedgerJustification&) const = default;
};

// The rules version and program version the decision stamps on each record it builds.
inline constexpr std::uint32_t kJustificationRulesVersion = 8;

LedgerJustification parse_justification(std::string_view text);

// Compact JSON: `asked_agent`, `bypass_at` (null when absent) and `reader` always; the other known
// members only when set; then the unknown members. Non-finite floats are written as null.
std::string write_justification(const LedgerJustification& record);

// The same record with `rules_version` 8 and `app_version` the program's version.
LedgerJustification stamp_justification_versions(LedgerJustification record);

}  // namespace kestrune::db::queries
