/*
 * Completes a receipt's sections in two steps: build_sections starts from the base split of the
 * touched files and gives each file of this ticket one label, and grade_sections then fills in the
 * grades. Labelling compares paths by their path_key, so the utterances, the claims and the
 * unexplained list are first turned into sets of keys, and each file is looked up in those sets.
 * No state is kept between calls.
 */
#include "services/receipt/sections_build.hpp"

#include <set>

#include "services/policy/grade_paths.hpp"
#include "services/receipt/base_sections.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/rules_scan.hpp"
#include "services/receipt/scope_match.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::receipt {

namespace {

using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

std::set<std::string> keys_of(const auto& paths) {
    std::set<std::string> keys;
    for (const auto& path : paths) keys.insert(path_key(path));
    return keys;
}

std::string_view last_segment(std::string_view key) {
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

}  // namespace

Sections build_sections(const ReceiptInputs& inputs, const std::vector<std::string>& unexplained) {
    BaseSections base = base_sections(inputs);
    Sections sections;
    sections.this_ticket = std::move(base.this_ticket);
    sections.vcs_count = base.vcs_count;
    sections.unverified = std::move(base.unverified);
    sections.other.reserve(base.other.size());
    for (auto& entry : base.other) sections.other.push_back(OtherEntry{std::move(entry.path), std::move(entry.task_id)});
    const std::string ticket_text = util::to_lower_unicode(inputs.task_name + " " + inputs.ticket_text);

    std::set<std::string> prompted;
    std::set<std::string> narrated;
    for (const auto& utterance : inputs.utterances) {
        // Either the source or the class is enough: an utterance of class PathMention goes to
        // prompted whatever its source.
        const bool prompt = utterance.source == UtteranceSource::Prompt ||
                            utterance.utterance_class == UtteranceClass::PathMention ||
                            utterance.utterance_class == UtteranceClass::PromptScope;
        for (const auto& path : utterance_paths(utterance)) (prompt ? prompted : narrated).insert(path_key(path));
    }
    const std::set<std::string> unexplained_keys = keys_of(unexplained);
    std::set<std::string> out_of_scope;
    std::set<std::string> claimed;
    // Without claims both sets stay empty, so the rules below that need them cannot hold.
    if (inputs.claims_json) {
        out_of_scope = keys_of(out_of_scope_paths(inputs.claims_json, inputs.touched_paths));
        claimed = keys_of(attested_files_touched(inputs.claims_json));
    }
    // "untouched" needs a ticket where no utterance gave a path and some file is unexplained. A
    // single narrated or prompted path, even of another file, makes this true, and an unexplained
    // file that no earlier rule matches then stays "unnarrated".
    const bool fallback = !narrated.empty() || !prompted.empty() || unexplained_keys.empty();

    sections.labels.clear();
    for (const auto& path : sections.this_ticket) {
        const std::string key = path_key(path);
        const bool is_unexplained = unexplained_keys.contains(key);
        std::string_view label = kLabelUnnarrated;
        // The key is tried whole and by its last segment: for "src/net/retry.cpp" the ticket may
        // name that path or just "retry.cpp". The order of the branches is the precedence, so a
        // file that was also prompted is still "ticket_named".
        if (mentions_stem(ticket_text, key, std::nullopt) || mentions_stem(ticket_text, last_segment(key), std::nullopt)) {
            label = kLabelTicketNamed;
        } else if (prompted.contains(key)) {
            label = kLabelPromptNamed;
        } else if (narrated.contains(key) || (out_of_scope.contains(key) && is_unexplained)) {
            label = kLabelAgentNarrated;
        } else if (claimed.contains(key) && is_unexplained) {
            label = kLabelAgentAttested;
        } else if (!fallback && is_unexplained) {
            label = kLabelUntouched;
        }
        // Stored under the path as written in this_ticket; the key serves only for comparing.
        sections.labels.insert_or_assign(path, std::string(label));
    }
    return sections;
}

Sections grade_sections(Sections sections, const ReceiptInputs& inputs, const std::vector<ReceiptFact>& facts) {
    sections.grades = policy::grade_paths(sections.this_ticket, facts, hub_file_set(inputs.hub_files));
    return sections;
}

}  // namespace kestrune::services::receipt
