/*
 * Turns records that were already read (utterances, commits, hook triggers, ledger rows) into the
 * facts a receipt shows, each a sentence with evidence paths or a time where the records give
 * them. The functions share no state and can run in any order. Those that merge repeats do it by
 * their own key: source and span, finished text, or the other ticket. Output order follows from
 * the input or from an explicit sort, so equal input gives equal facts.
 */
#include "services/receipt/fact_producers.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "services/receipt/path_rules.hpp"
#include "services/receipt/rules_scan.hpp"
#include "services/receipt/scope_match.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::receipt {
namespace {

using db::queries::SessionUtterance;
using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

// Equal texts must stand side by side before `std::unique` can drop them, hence the sort. The
// comparison is by bytes, so spellings that differ only in case both stay.
std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::optional<std::string_view> trigger_label(std::string_view kind) {
    if (kind == "test_deleted") return kTestDeletedLabel;
    if (kind == "test_weakened") return kTestWeakenedLabel;
    if (kind == "declared_risky_delta") return kDeclaredRiskyLabel;
    return std::nullopt;
}

// The paths of the utterance that are in `touched_keys`, as the utterance gives them.
void append_prompt_named_paths(const SessionUtterance& utterance, const std::unordered_set<std::string>& touched_keys,
                               std::vector<std::string>& named) {
    for (std::string& path : utterance_paths(utterance)) {
        // Only the lookup uses the lower-cased form. The utterance's own spelling is what goes
        // into the fact.
        if (touched_keys.contains(util::to_lower_unicode(path))) named.push_back(std::move(path));
    }
}

}  // namespace

// Merges risk actions with the same source and span into one fact, which carries the paths of all
// of them and the latest time.
std::vector<ReceiptFact> risk_action_facts(const std::vector<SessionUtterance>& utterances) {
    // `span` and `ts` point into the caller's utterances, which outlive the groups. `index` is the
    // position of the utterance that gave `ts`.
    struct Group {
        UtteranceSource source;
        const std::string* span;
        std::vector<std::string> paths;
        const std::string* ts;
        std::size_t index;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < utterances.size(); ++i) {
        const SessionUtterance& u = utterances[i];
        if (u.utterance_class != UtteranceClass::RiskAction) continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.source == u.source && *g.span == u.span; });
        if (group == groups.end()) {
            groups.push_back({u.source, &u.span, utterance_paths(u), &u.ts, i});
            continue;
        }
        for (std::string& path : utterance_paths(u)) group->paths.push_back(std::move(path));
        // Times are compared as text, which orders them rightly only while they share one format.
        // On a tie the later utterance wins: equal times at positions 2 and 5 leave `index` at 5.
        if (u.ts >= *group->ts) {
            group->ts = &u.ts;
            group->index = i;
        }
    }
    // Commands come before every other source, then newer before older, then the later position.
    // No two groups share an index, so the order is fully determined.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        const bool a_command = a.source == UtteranceSource::Command;
        const bool b_command = b.source == UtteranceSource::Command;
        if (a_command != b_command) return a_command;
        if (*a.ts != *b.ts) return *a.ts > *b.ts;
        return a.index > b.index;
    });
    // The cut has to follow the sort: it then drops the lowest-ranked groups, and a command goes
    // only once no other source is left to drop.
    if (groups.size() > kRiskActionFactCap) groups.resize(kRiskActionFactCap);

    std::vector<ReceiptFact> facts;
    facts.reserve(groups.size());
    for (Group& group : groups) {
        ReceiptFact fact;
        fact.fact = std::string(kRiskActionPrefix) + std::string(db::queries::utterance_source_text(group.source)) +
                    "]: " + *group.span;
        fact.evidence = sorted_unique(std::move(group.paths));
        fact.at = *group.ts;
        facts.push_back(std::move(fact));
    }
    return facts;
}

// Names the touched files that the utterances asked for, in one fact without a time, or gives none
// when no path matches.
std::optional<ReceiptFact> prompt_asked_fact(const std::vector<SessionUtterance>& utterances,
                                             const std::vector<std::string>& touched_paths) {
    std::unordered_set<std::string> touched_keys;
    for (const std::string& path : touched_paths) touched_keys.insert(path_key(path));
    std::vector<std::string> named;
    for (const SessionUtterance& u : utterances) {
        // A prompt counts whatever its class. An utterance from another source counts only when
        // classed as a path mention or prompt scope.
        const bool asks = u.source == UtteranceSource::Prompt || u.utterance_class == UtteranceClass::PathMention ||
                          u.utterance_class == UtteranceClass::PromptScope;
        if (asks) append_prompt_named_paths(u, touched_keys, named);
    }
    named = sorted_unique(std::move(named));
    if (named.empty()) return std::nullopt;
    ReceiptFact fact;
    fact.fact = std::string(kPromptAskedPrefix);
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) fact.fact += ", ";
        fact.fact += named[i];
    }
    fact.evidence = std::move(named);
    return fact;
}

std::vector<ReceiptFact> commit_citation_facts(const std::vector<CitingCommit>& citing_commits) {
    std::vector<ReceiptFact> facts;
    facts.reserve(citing_commits.size());
    for (const CitingCommit& commit : citing_commits) {
        ReceiptFact fact;
        // `substr` stops at the end of the text, so a hash shorter than the limit is shown whole.
        fact.fact = "commit " + commit.hash.substr(0, kShortHashLength) + " message cites " + commit.text +
                    ", not attributed";
        facts.push_back(std::move(fact));
    }
    return facts;
}

// Repeats of one label and path become one fact that keeps the place of the first and takes the
// time of the last in input order. The same path deleted at 10:00 and again at 10:05 gives one
// fact at 10:05.
std::vector<ReceiptFact> hook_trigger_facts(const std::vector<db::queries::HookTrigger>& triggers) {
    std::vector<ReceiptFact> facts;
    std::unordered_map<std::string, std::size_t> by_text;
    for (const auto& trigger : triggers) {
        const auto label = trigger_label(trigger.kind);
        if (!label) continue;  // the trigger reader refuses other kinds; never guess a label
        std::string text = std::string(*label) + ": " + trigger.path;
        // The map holds positions, not pointers, because `facts` may reallocate as it grows.
        // `emplace` copies `text` as the key, which leaves it intact for the move below.
        const auto [it, fresh] = by_text.emplace(text, facts.size());
        if (!fresh) {
            facts[it->second].at = trigger.ts;
            continue;
        }
        facts.push_back({std::move(text), {trigger.path}, trigger.ts});
    }
    return facts;
}

std::vector<ReceiptFact> trailer_contradiction_facts(const std::vector<WrittenUnderOtherTicket>& contradictions,
                                                     std::string_view task_id) {
    // The ordered containers give one fact per other ticket, in ticket order, with each path once
    // and in byte order.
    std::map<std::string, std::set<std::string>> by_other;
    for (const WrittenUnderOtherTicket& row : contradictions) {
        // A row that names this very ticket agrees with the commits, so it contradicts nothing.
        if (row.task_id == task_id) continue;
        by_other[row.task_id].insert(row.path);
    }
    std::vector<ReceiptFact> facts;
    for (const auto& [other, paths] : by_other) {
        ReceiptFact fact;
        fact.fact = std::string(kTrailerContradictionPrefix) + "commits name " + std::string(task_id) +
                    ", the write ledger names " + other;
        // The number covers all distinct paths, while the evidence below stops at the cap, so the
        // text still tells how many files there are when the list is cut.
        if (paths.size() > kContradictionEvidenceCap) fact.fact += " (" + std::to_string(paths.size()) + " files)";
        for (const std::string& path : paths) {
            if (fact.evidence.size() == kContradictionEvidenceCap) break;
            fact.evidence.push_back(path);
        }
        facts.push_back(std::move(fact));
    }
    return facts;
}

// Each row gives its own fact, repeats included. The evidence holds the path first and the other
// ticket's id second, and there is no time.
std::vector<ReceiptFact> same_content_facts(const std::vector<SameContentRow>& rows) {
    std::vector<ReceiptFact> facts;
    facts.reserve(rows.size());
    for (const SameContentRow& row : rows) {
        facts.push_back({std::string(kSameContentPrefix) + row.other_task_name + std::string(kSameContentSuffix),
                         {row.path, row.other_task_id},
                         std::nullopt});
    }
    return facts;
}

std::vector<ReceiptFact> admitted_out_of_scope_facts(const std::optional<std::string>& claims_json,
                                                     const std::vector<std::string>& touched_paths,
                                                     const std::vector<std::string>& admitted) {
    // The statements are matched to paths by the claims' scope rules; only admitted paths count.
    return admission_facts_with_paths(claims_json, touched_paths, {admitted.begin(), admitted.end()});
}

}  // namespace kestrune::services::receipt
