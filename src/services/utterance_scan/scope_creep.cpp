/*
 * Joins a fixed phrase list into one alternation and compiles it once, through a helper that logs
 * failures and that the other pattern tables share. A failed compilation is remembered as an empty
 * list, so it is neither retried nor logged again.
 */
#include "services/utterance_scan/scope_creep.hpp"

#include "logging/log.hpp"

namespace kestrune::services::utterance_scan {

namespace {
constexpr std::string_view kScopeCreepPhrases[] = {
    "while I was here", "while I was at it", "also fixed",     "also updated",      "also cleaned up",
    "drive-by",         "unrelated but",     "bonus",          "noticed and fixed",
};
}  // namespace

std::optional<util::Regex> compile_pattern_list(std::string_view pattern, std::uint32_t match_limit) {
    auto regex = util::Regex::compile(pattern, {.case_insensitive = true, .match_limit = match_limit});
    if (!regex) {
        logging::error(kUtteranceScanLogTarget, "utterance pattern does not compile",
                       {{"pattern", std::string(pattern)}, {"error", regex.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*regex);
}

std::string scope_creep_pattern_text() {
    std::string alternatives;
    for (const auto phrase : kScopeCreepPhrases) {
        if (!alternatives.empty()) alternatives += '|';
        // Escaping keeps any character of a phrase from acting as regex syntax.
        alternatives += util::escape_literal(phrase);
    }
    // The group makes both word boundaries apply to every phrase; without it they would bind only
    // to the first and the last. "bonus" thus matches in "a bonus!" but not in "bonuses".
    return R"(\b(?:)" + alternatives + R"()\b)";
}

const std::vector<util::Regex>& scope_creep_pattern() {
    static const auto pattern = [] {
        std::vector<util::Regex> list;
        if (auto compiled = compile_pattern_list(scope_creep_pattern_text())) list.push_back(std::move(*compiled));
        return list;
    }();
    return pattern;
}

}  // namespace kestrune::services::utterance_scan
