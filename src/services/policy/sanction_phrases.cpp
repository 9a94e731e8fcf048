/*
 * Turns a fixed table of pattern texts into compiled groups and hands the same list to every
 * caller. `build_sanction_phrase_groups` compiles one group at a time through
 * `compile_sanction_phrases` and compares the counts to notice a failure. A failed group keeps its
 * place as an empty entry, so the positions of the others do not shift.
 */
#include "services/policy/sanction_phrases.hpp"

#include "logging/log.hpp"

namespace kestrune::services::policy {

namespace {
// The position of a row is its identity: inserting or reordering rows changes which rule a group
// answers for.
const std::vector<std::string_view> kTable[] = {
    {R"(\bmigrat\w*)", R"(\b(prod|production|deploy\w*|remote)\b)"},
    {R"(\bwrangler\b)", R"(\bdeploy\w*)"},
    {R"(\bvercel\b)", R"(\b(prod|production)\b)"},
    {R"(\bnpm\b)", R"(\bpublish\w*)"},
    {R"(\bforce\b)", R"(\bpush\w*)"},
    {R"(\bforce\b)", R"(\bpush\w*)"},
    {R"(\bterraform\b)", R"(\bapply\w*)"},
    {R"(\bdrop\b)", R"(\b(table|database)\b)"},
    {R"(\brm\b|\brecursive(ly)?\b.*\b(delete|remove)\w*)"},
};
}  // namespace

PhraseGroupTable sanction_phrase_table() { return kTable; }

std::vector<util::Regex> compile_sanction_phrases(std::span<const std::string_view> phrases) {
    std::vector<util::Regex> compiled;
    for (const auto phrase : phrases) {
        auto regex = util::Regex::compile(phrase, {.case_insensitive = true});
        if (!regex) {
            logging::error(kSanctionLogTarget, "sanction phrase does not compile",
                           {{"pattern", std::string(phrase)}, {"error", regex.error().to_string()}});
            // The shorter result is the only sign of the failure the caller gets.
            continue;
        }
        compiled.push_back(std::move(*regex));
    }
    return compiled;
}

std::vector<std::optional<PhraseGroup>> build_sanction_phrase_groups(PhraseGroupTable table) {
    std::vector<std::optional<PhraseGroup>> groups;
    groups.reserve(table.size());
    for (const auto& phrases : table) {
        auto compiled = compile_sanction_phrases(phrases);
        // Half a group would sanction on fewer words than the rule asks for.
        if (compiled.size() == phrases.size()) groups.emplace_back(std::move(compiled));
        else groups.emplace_back(std::nullopt);
    }
    return groups;
}

const std::vector<std::optional<PhraseGroup>>& sanction_phrase_groups() {
    // A local static is initialised once even with concurrent callers, and the returned reference
    // stays valid afterwards.
    static const auto groups = build_sanction_phrase_groups(sanction_phrase_table());
    return groups;
}

}  // namespace kestrune::services::policy
