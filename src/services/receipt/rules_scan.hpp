// The vocabulary of receipt facts as other parts of the program read a stored `facts_json`: which
// facts explain a file rather than flag it, how many flag one, whether the agent declared a risky
// change, which same-content facts propose a move, and the facts without them. Fact texts are part
// of the stored format and are matched byte for byte, case included.
//
// Readers accept any JSON: unreadable text counts as no facts, an element that is not an object
// or has no string `fact` matches no form. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::db::queries {
struct SessionUtterance;
}

namespace kestrune::services::receipt {

// Fact texts and prefixes the scans write and the readers recognise.
inline constexpr std::string_view kRiskActionPrefix = "risk action [";
inline constexpr std::string_view kPromptAskedPrefix = "prompt asked for: ";
inline constexpr std::string_view kAgentDeniedFact = "agent denied a file it wrote";
inline constexpr std::string_view kReattributedFact = "file reattributed to another ticket";
inline constexpr std::string_view kAgentCitesPrefix = "agent cites ";
inline constexpr std::string_view kTrailerContradictionPrefix = "trailer contradicts provenance: ";
inline constexpr std::string_view kTrailerUnsupportedPrefix = "trailer unsupported: ";
inline constexpr std::string_view kTestDeletedLabel = "test deleted by the agent";
inline constexpr std::string_view kTestWeakenedLabel = "test weakened by the agent";
inline constexpr std::string_view kDeclaredRiskyLabel = "agent declared a risky-grade change";
inline constexpr std::string_view kSameContentPrefix = "same content committed under ";
inline constexpr std::string_view kSameContentSuffix = " trailer this phase";
inline constexpr std::string_view kRiskyPathPrefix = "risky path outside the ticket: ";
inline constexpr std::string_view kAdmittedPrefix = "agent admitted: ";

// True for the facts that explain a file (a prompt-asked risk action, a citation, a reattribution,
// a hook trigger, a same-content commit ...); false for the structural facts.
bool is_explaining_fact(std::string_view fact);

// The three hook-trigger forms: "<kind label>: <path>".
bool is_trigger_fact(std::string_view fact);

// The number of structural facts in the array (non-objects and objects without a string `fact`
// count too); 0 for text that is not a JSON array.
std::uint64_t count_explaining_facts(std::string_view facts_json);

bool has_declared_risky_fact(std::string_view facts_json);

// The (path, other ticket id) move proposals of the same-content facts, in order.
std::vector<std::pair<std::string, std::string>> parse_facts(std::string_view facts_json);

// The array without its same-content facts, rewritten compactly with members in key order; text
// that is not a JSON array comes back unchanged.
std::string facts_without_same_content(std::string_view facts_json);

// The paths of a stored utterance's `paths_json`, backslashes read as slashes; empty unless it is
// an array of strings only.
std::vector<std::string> utterance_paths(const db::queries::SessionUtterance& utterance);

}  // namespace kestrune::services::receipt
