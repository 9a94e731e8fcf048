/*
 * Turns changed paths into risk records, then into facts for the records the ticket leaves
 * unmentioned. `risky_paths` draws on facts gathered earlier and on the path itself, and
 * `risky_path_facts` takes the resulting map. Hubs stay in the map with a flag and are dropped
 * only when the facts are made.
 */
#include "services/receipt/rules_risky_paths.hpp"

#include <algorithm>

#include "services/receipt/path_category.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::receipt {

namespace {

// The first text is matched whole, the second as a prefix, so a new-dependency fact may carry more
// text after it.
constexpr std::string_view kTestFileDeletedFact = "test file deleted";
constexpr std::string_view kNewDependencyFact = "new dependency not in decisions or tech stack";

// Evidence paths become path keys, the form in which `risky_paths` looks up each changed path.
// `wanted` is a plain function pointer, so a lambda passed here cannot capture.
std::set<std::string> evidence_keys(const std::vector<ReceiptFact>& facts, bool (*wanted)(std::string_view)) {
    std::set<std::string> keys;
    for (const auto& fact : facts) {
        if (!wanted(fact.fact)) continue;
        for (const auto& path : fact.evidence) keys.insert(path_key(path));
    }
    return keys;
}

}  // namespace

std::map<std::string, RiskyPath> risky_paths(const std::vector<std::string>& changed_paths,
                                             const std::vector<ReceiptFact>& facts,
                                             const std::set<std::string>& hub_keys) {
    const auto deleted_tests = evidence_keys(facts, [](std::string_view text) { return text == kTestFileDeletedFact; });
    const auto new_dependencies =
        evidence_keys(facts, [](std::string_view text) { return text.starts_with(kNewDependencyFact); });
    std::map<std::string, RiskyPath> risky;
    for (const auto& path : changed_paths) {
        const std::string key = path_key(path);
        RiskyPath record;
        if (new_dependencies.contains(key)) {
            record.category = "new_dependency";
        } else if (const auto category = path_category(path)) {
            record.category = std::string(path_category_text(*category));
        } else if (deleted_tests.contains(key)) {
            record.category = "test_deleted";
        } else {
            continue;
        }
        record.hub = is_hub_path(path, hub_keys);
        // A path given twice: the later record wins.
        risky.insert_or_assign(path, std::move(record));
    }
    return risky;
}

std::vector<ReceiptFact> risky_path_facts(const std::map<std::string, RiskyPath>& risky, std::string_view ticket_text) {
    const std::string lowered = util::to_lower_unicode(ticket_text);
    std::vector<ReceiptFact> facts;
    for (const auto& [path, record] : risky) {
        if (record.hub || ticket_text_names_path(path, lowered)) continue;
        // A record for tests/a.cpp gives "risky path outside the ticket: tests/a.cpp
        // [test_deleted]". `is_explaining_fact` recognises this form by the prefix, the " [" and
        // the closing bracket, so both have to change together.
        facts.push_back(ReceiptFact{std::string(kRiskyPathPrefix) + path + " [" + record.category + "]", {path}, std::nullopt});
    }
    return facts;
}

}  // namespace kestrune::services::receipt
