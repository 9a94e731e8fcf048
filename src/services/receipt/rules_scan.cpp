/*
 * Sorts stored receipt facts by the wording of their text and answers questions about a whole
 * facts array. The string checks at the top feed `is_explaining_fact`. The array functions parse
 * through `facts_array`, take an element's text through `fact_text`, and choose their own answer
 * for unreadable input. `utterance_paths` applies the same lenient parsing to a list of paths.
 * Nothing is kept between calls.
 */
#include "services/receipt/rules_scan.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/queries/utterances.hpp"
#include "services/receipt/path_rules.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {
namespace {

// Same-content facts carry at least the two fixed pieces around an (empty) ticket name.
constexpr std::size_t kSameContentMinBytes = kSameContentPrefix.size() + kSameContentSuffix.size();
// A cited reference after " message cites " is at least this long (", not attributed" and one more).
constexpr std::size_t kCitationTailMinBytes = 16;

constexpr std::string_view kCommitPrefix = "commit ";
constexpr std::string_view kMessageCites = " message cites ";
constexpr std::string_view kNotAttributed = ", not attributed";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The part between "commit " and " message cites " has to be free of spaces. In "commit abc123
// message cites T-9, not attributed" the middle piece is found at offset 6 of the rest, "abc123"
// holds no space, and the 19 bytes that follow end in the suffix.
bool is_commit_citation(std::string_view fact) {
    if (!fact.starts_with(kCommitPrefix)) return false;
    const std::string_view rest = fact.substr(kCommitPrefix.size());
    const std::size_t cites = rest.find(kMessageCites);
    if (cites == std::string_view::npos) return false;
    if (contains(rest.substr(0, cites), " ")) return false;
    if (rest.size() - cites - kMessageCites.size() < kCitationTailMinBytes) return false;
    return fact.ends_with(kNotAttributed);
}

// The size check stops prefix and suffix from sharing a space: "same content committed under
// trailer this phase" starts and ends correctly, but has 47 bytes where the two pieces need 48.
bool is_same_content_text(std::string_view fact) {
    return fact.size() >= kSameContentMinBytes && fact.starts_with(kSameContentPrefix) &&
           fact.ends_with(kSameContentSuffix);
}

bool is_risky_path(std::string_view fact) {
    if (!fact.starts_with(kRiskyPathPrefix) || fact.size() <= kRiskyPathPrefix.size()) return false;
    return fact.ends_with("]") && contains(fact.substr(kRiskyPathPrefix.size()), " [");
}

// The facts array, or none when the text is not a JSON array. Duplicate members are tolerated:
// stored facts are read, not validated.
std::optional<nlohmann::json> facts_array(std::string_view facts_json) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(facts_json, options);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return std::move(*parsed);
}

// The element's `fact` text when it is an object with a string `fact`.
const std::string* fact_text(const nlohmann::json& element) {
    if (!element.is_object()) return nullptr;
    const auto it = element.find("fact");
    if (it == element.end() || !it->is_string()) return nullptr;
    // Points into the element, so it is valid only while the parsed array lives.
    return it->get_ptr<const std::string*>();
}

bool is_same_content_fact(const nlohmann::json& element) {
    const std::string* text = fact_text(element);
    return text != nullptr && is_same_content_text(*text);
}

}  // namespace

bool is_trigger_fact(std::string_view fact) {
    for (const std::string_view label : {kTestDeletedLabel, kTestWeakenedLabel, kDeclaredRiskyLabel}) {
        // The separator has to follow the label directly; the path after it is not checked.
        if (fact.starts_with(label) && fact.substr(label.size()).starts_with(": ")) return true;
    }
    return false;
}

// Each form is enough by itself. A text that fits none is structural, and so is one starting with
// `kAdmittedPrefix`, which is not tested here.
bool is_explaining_fact(std::string_view fact) {
    if (fact.size() >= kRiskActionPrefix.size() && fact.starts_with(kRiskActionPrefix) &&
        contains(fact.substr(kRiskActionPrefix.size()), "]: ")) {
        return true;
    }
    if (fact.starts_with(kPromptAskedPrefix)) return true;
    if (fact == kAgentDeniedFact || fact == kReattributedFact) return true;
    if (fact.starts_with(kAgentCitesPrefix) && contains(fact.substr(kAgentCitesPrefix.size()), " for ")) return true;
    if (is_commit_citation(fact)) return true;
    if (fact.starts_with(kTrailerContradictionPrefix) || fact.starts_with(kTrailerUnsupportedPrefix)) return true;
    if (is_trigger_fact(fact)) return true;
    if (is_same_content_text(fact)) return true;
    return is_risky_path(fact);
}

// Counts the elements that explain nothing: a "prompt asked for: x" fact, a bare 7 and a fact of
// unknown wording give 2.
std::uint64_t count_explaining_facts(std::string_view facts_json) {
    const auto facts = facts_array(facts_json);
    if (!facts) return 0;
    std::uint64_t structural = 0;
    for (const auto& element : *facts) {
        const std::string* text = fact_text(element);
        if (text == nullptr || !is_explaining_fact(*text)) ++structural;
    }
    return structural;
}

bool has_declared_risky_fact(std::string_view facts_json) {
    const auto facts = facts_array(facts_json);
    if (!facts) return false;
    // The same label and separator that `is_trigger_fact` looks for.
    const std::string prefix = std::string(kDeclaredRiskyLabel) + ": ";
    return std::any_of(facts->begin(), facts->end(), [&](const nlohmann::json& element) {
        const std::string* text = fact_text(element);
        return text != nullptr && text->starts_with(prefix);
    });
}

std::vector<std::pair<std::string, std::string>> parse_facts(std::string_view facts_json) {
    std::vector<std::pair<std::string, std::string>> moves;
    const auto facts = facts_array(facts_json);
    if (!facts) return moves;
    for (const auto& element : *facts) {
        if (!is_same_content_fact(element)) continue;
        const auto evidence = element.find("evidence");
        // Evidence holds the path first and the other ticket second. Further entries are ignored,
        // and a fact without these two strings is skipped without ending the scan.
        if (evidence == element.end() || !evidence->is_array() || evidence->size() < 2) continue;
        const auto& path = (*evidence)[0];
        const auto& task = (*evidence)[1];
        if (!path.is_string() || !task.is_string()) continue;
        moves.emplace_back(path.get<std::string>(), task.get<std::string>());
    }
    return moves;
}

// Also drops the same-content facts whose evidence `parse_facts` skips, as only the text decides.
// An array with none to drop is still rewritten, so its bytes can change.
std::string facts_without_same_content(std::string_view facts_json) {
    const auto facts = facts_array(facts_json);
    if (!facts) return std::string(facts_json);
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& element : *facts) {
        if (!is_same_content_fact(element)) kept.push_back(element);
    }
    // The tree sorts object members by key, so the rewrite is in key order at every level.
    return util::json::write(kept);
}

std::vector<std::string> utterance_paths(const db::queries::SessionUtterance& utterance) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    const auto parsed = util::json::parse(utterance.paths_json, options);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> paths;
    paths.reserve(parsed->size());
    for (const auto& element : *parsed) {
        // One element that is not a string discards the whole list, including the paths already
        // read.
        if (!element.is_string()) return {};
        paths.push_back(slash_path(element.get<std::string>()));
    }
    return paths;
}

}  // namespace kestrune::services::receipt
