// The receipt build's list steps: what each yields, in which order, and what it skips.
#include "services/receipt/build_steps.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt::build_steps_test {

TEST(BuildStepsTest, DependencyManifestSearchResumes) {
    const std::vector<std::string> files = {"yarn.lock", "web/Package-Lock.json", "a/package-lock.json.bak",
                                            "Cargo.toml", "go.mod"};
    std::size_t position = 0;
    EXPECT_EQ(find_dependency_manifest(files, position), "web/Package-Lock.json");
    EXPECT_EQ(find_dependency_manifest(files, position), "Cargo.toml");
    EXPECT_EQ(find_dependency_manifest(files, position), std::nullopt);
    EXPECT_TRUE(is_manifest_or_lockfile("backend\\Cargo.lock"));
    EXPECT_FALSE(is_manifest_or_lockfile("yarn.lock"));
}

TEST(BuildStepsTest, ChangePathsKeepRenamesTogether) {
    ChangeEventRow renamed;
    renamed.file_path = "src\\new.rs";
    renamed.old_file_path = "src\\old.rs";
    ChangeEventRow other;
    other.file_path = "b.rs";
    ChangeEventRow untouched;
    untouched.file_path = "elsewhere.rs";
    const std::set<std::string> kept = {"b.rs", "src/new.rs", "src/old.rs"};
    EXPECT_EQ(collect(KeptChangePaths({renamed, untouched, other}, kept)),
              (std::vector<std::string>{"src/new.rs", "src/old.rs", "b.rs"}));
}

TEST(BuildStepsTest, SetsAndRecords) {
    const std::set<std::string> a = {"a", "b", "c"};
    EXPECT_EQ(collect(SetDifference(a, {"b"})), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(collect(SetDifference(a, {})), (std::vector<std::string>{"a", "b", "c"}));

    const std::vector<ForeignAgentPath> records = {{"a", "T1"}, {"b", std::nullopt}, {"c", "T2"}};
    EXPECT_EQ(collect(UnlistedPairs(records, {"a", "c"})), (std::vector<ForeignAgentPath>{{"b", std::nullopt}}));

    const std::vector<SameContentRow> rows = {{"a.rs", "b1", "T2", "two"}, {"b.rs", "b2", "T3", "three"}};
    EXPECT_TRUE(collect(SelectedPeers(rows, {})).empty());
    EXPECT_EQ(collect(SelectedPeers(rows, {"b.rs"})), (std::vector<SameContentRow>{rows[1]}));

    const std::vector<ReceiptFact> facts = {{"test file deleted", {}, {}}, {"prompt asked for: a", {}, {}},
                                            {"agent admitted: x", {}, {}}};
    EXPECT_EQ(collect(StructuralFacts(facts)), (std::vector<ReceiptFact>{facts[0], facts[2]}));
}

TEST(BuildStepsTest, UnmentionedRiskyPaths) {
    const auto found = collect(UnmentionedRiskyPaths({"src/parser.rs", ".github/workflows/ci.yml", "Cargo.lock",
                                                      "migrations/001_init.sql"},
                                                     "Update the CI workflow"));
    ASSERT_FALSE(found.empty());
    for (const auto& [path, category] : found) EXPECT_NE(path, "src/parser.rs") << "a path without category";
    EXPECT_EQ(found.front().first, ".github/workflows/ci.yml") << "ascending order";
    EXPECT_TRUE(collect(UnmentionedRiskyPaths({"migrations/001_init.sql"}, "the 001_init migration")).empty());
}

}  // namespace kestrune::services::receipt::build_steps_test
