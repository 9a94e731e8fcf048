// Risky changed paths (new dependency, path category, deleted test) and the fact for those the
// ticket text does not name.
#include "services/receipt/rules_risky_paths.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/receipt/path_rules.hpp"

namespace kestrune::services::receipt {
namespace {

TEST(RiskyPaths, CategoryPrecedence) {
    const std::vector<ReceiptFact> facts = {
        {"new dependency not in decisions or tech stack: left-pad", {"Package.json"}, std::nullopt},
        {"test file deleted", {"tests/parser_test.rs", ".github/workflows/ci_test.yml"}, std::nullopt},
    };
    const auto risky = risky_paths({"src/main.rs", "package.json", "tests/parser_test.rs", ".github/workflows/ci_test.yml",
                                    "Cargo.lock"},
                                   facts, {});
    const std::map<std::string, RiskyPath> expected = {
        {".github/workflows/ci_test.yml", {"ci", false}},      // the category wins over a deleted test
        {"Cargo.lock", {"lockfile", true}},                  // a hub by name
        {"package.json", {"new_dependency", false}},         // a new dependency wins over manifest
        {"tests/parser_test.rs", {"test_deleted", false}},
    };
    EXPECT_EQ(risky, expected);
}

TEST(RiskyPaths, FactsForPathsTheTicketDoesNotName) {
    const std::map<std::string, RiskyPath> risky = {
        {".github/workflows/release.yml", {"ci", false}},
        {"Cargo.lock", {"lockfile", true}},
        {"migrations/0042_users.sql", {"migration", false}},
        {"package.json", {"new_dependency", false}},
    };
    const auto facts = risky_path_facts(risky, "Add the USERS table to migrations and its release workflow");
    EXPECT_EQ(facts, (std::vector<ReceiptFact>{
                         {"risky path outside the ticket: package.json [new_dependency]", {"package.json"}, std::nullopt},
                     }));
    EXPECT_EQ(risky_path_facts(risky, "").size(), 3u);
}

}  // namespace
}  // namespace kestrune::services::receipt
