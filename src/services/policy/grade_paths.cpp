/*
 * Sorts the paths a receipt places in its own ticket by how much weight they carry. It first
 * gathers two sets of path keys from the evidence of the receipt's facts, then walks the ticket's
 * paths and gives each the first grade that fits. Both sides go through `path_key`, so a path in a
 * fact and the same path in the ticket are compared in one form.
 */
#include "services/policy/grade_paths.hpp"

#include "services/receipt/path_category.hpp"
#include "services/receipt/path_rules.hpp"

namespace kestrune::services::policy {

namespace {

// Matched as a prefix, so a fact that carries more text after these words still counts; the
// deleted-test text has to match in full.
constexpr std::string_view kNewDependencyPrefix = "new dependency not in decisions or tech stack";
constexpr std::string_view kTestFileDeleted = "test file deleted";

template <typename Matches>
std::set<std::string> evidence_keys(const std::vector<receipt::ReceiptFact>& facts, Matches matches) {
    std::set<std::string> keys;
    for (const auto& fact : facts) {
        if (!matches(std::string_view(fact.fact))) continue;
        for (const auto& path : fact.evidence) keys.insert(receipt::path_key(path));
    }
    return keys;
}

}  // namespace

std::map<std::string, receipt::Grade> grade_paths(const std::vector<std::string>& this_ticket,
                                                  const std::vector<receipt::ReceiptFact>& facts,
                                                  const std::set<std::string>& hub_keys) {
    const auto dependency_keys =
        evidence_keys(facts, [](std::string_view text) { return text.starts_with(kNewDependencyPrefix); });
    const auto deleted_test_keys = evidence_keys(facts, [](std::string_view text) { return text == kTestFileDeleted; });
    std::map<std::string, receipt::Grade> grades;
    for (const auto& path : this_ticket) {
        const std::string key = receipt::path_key(path);
        std::string grade;
        // The order decides when several grades fit: a manifest cited by a new-dependency fact is
        // graded `new_dependency`, not by its category, and a deleted test that also has a
        // category keeps the category.
        if (dependency_keys.contains(key)) {
            grade = kGradeNewDependency;
        } else if (auto category = receipt::path_category(path)) {
            grade = receipt::path_category_text(*category);
        } else if (deleted_test_keys.contains(key)) {
            grade = kGradeTestDeleted;
        } else {
            // Being a hub file is no grade by itself: an ungraded hub path gets no entry.
            continue;
        }
        grades.insert_or_assign(path, receipt::Grade{std::move(grade), receipt::is_hub_path(receipt::slash_path(path), hub_keys)});
    }
    return grades;
}

}  // namespace kestrune::services::policy
