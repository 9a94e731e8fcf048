// The receipt build's list steps: what each yields, in which order, and what it skips.
#include "services/receipt/build_steps.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt::build_steps_test {

// Hands rows written by hand to the list steps and compares whole collected lists, so order is
// tested along with content.
TEST(BuildStepsTest, ManifestsAndLockfiles) {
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
    // The rows go in as renamed, untouched, other, and b.rs still comes out last although it sorts
    // first in the set: output follows the rows. Within a rename the new path precedes the old
    // one, and backslash paths match the slash entries of kept.
    EXPECT_EQ(collect(KeptChangePaths({renamed, untouched, other}, kept)),
              (std::vector<std::string>{"src/new.rs", "src/old.rs", "b.rs"}));
}

TEST(BuildStepsTest, SetsAndRecords) {
    const std::vector<ForeignAgentPath> records = {{"a", "T1"}, {"b", std::nullopt}, {"c", "T2"}};
    EXPECT_EQ(collect(UnlistedPairs(records, {"a", "c"})), (std::vector<ForeignAgentPath>{{"b", std::nullopt}}));

    const std::vector<SameContentRow> rows = {{"a.rs", "b1", "T2", "two"}, {"b.rs", "b2", "T3", "three"}};
    // An empty selection picks no rows; it does not mean "no filter".
    EXPECT_TRUE(collect(SelectedPeers(rows, {})).empty());
    EXPECT_EQ(collect(SelectedPeers(rows, {"b.rs"})), (std::vector<SameContentRow>{rows[1]}));
}

}  // namespace kestrune::services::receipt::build_steps_test
