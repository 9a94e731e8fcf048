// Donor choice for positive canaries: the FNV-1a pick goldens, which changed paths a donor may
// give and to which tier, and the first-parent walk over a real repository (age cut-off, commits
// that touch the receipt, merges, the tiers, and the donorless memory keyed by HEAD, paths and day).
#include "services/policy/donor.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/queries/receipts.hpp"
#include "services/receipt/sections.hpp"
#include "services/vcs/git_support.hpp"
#include "support/libgit_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy::donor_test {
namespace {

using db::queries::CanaryTier;
using db::queries::TicketReceipt;
using Clock = std::chrono::system_clock;

// Fixes the pick for given keys: where it starts, how many paths it takes and that the result is
// sorted. For "r1" it starts at index 1 and takes two, giving b and c. A change to the hash or to
// the way start and count come from it would move these picks.
TEST(CanaryPick, FnvGoldens) {
    struct Case {
        const char* key;
        std::vector<std::string> candidates;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"r1", {"a", "b", "c", "d", "e"}, {"b", "c"}},        // start 1, two
        {"receipt-a", {"a", "b", "c", "d", "e"}, {"c"}},      // start 2, one
        {"", {"a", "b", "c", "d", "e"}, {"a", "b", "c"}},     // the offset basis itself: start 0, three
        {"key1", {"e", "d", "c", "b", "a"}, {"a", "e"}},      // start 4 wraps to the front, then sorted
        {"key2", {"e", "d", "c", "b", "a"}, {"a", "d", "e"}},
        {"anything", {"only"}, {"only"}},
    };
    for (const Case& c : cases) {
        // Adds the key to each failure message inside the loop; without it a failed golden would
        // not say which row it came from.
        SCOPED_TRACE(c.key);
        const CanaryDonor donor = pick_canary_paths("abc123", c.key, c.candidates, CanaryTier::SameDir);
        EXPECT_EQ(donor.paths, c.expected);
        EXPECT_EQ(donor.commit, "abc123");
        EXPECT_EQ(donor.tier, CanaryTier::SameDir);
    }
    // With two candidates a pick of three would wrap round and give a path twice. Thirty keys vary
    // the start and the count, and the pick must stay within the number of candidates.
    for (int i = 0; i < 30; ++i) {
        const auto key = "k" + std::to_string(i);
        EXPECT_LE(pick_canary_paths("c", key, {"x", "y"}, CanaryTier::Cross).paths.size(), 2u) << key;
    }
}

// Nine paths go in and four come out. The settings file, the tool's own state folder, the path
// that climbs out of the repository, the drive path and the secrets folder are in neither tier.
TEST(CanaryDonorPaths, SplitsIntoTiersAndDropsWhatMayNotLeave) {
    const std::set<std::string> changed = {".env", ".kestrune/state.json", "../escape.rs", "C:/x.rs",
                                           "README.md", "lib/b.rs", "secrets/key.txt", "src/x.rs", "src/deep/y.rs"};
    // A folder matches exactly and not as a prefix: src/x.rs shares src, but src/deep/y.rs lies
    // one level further down and goes to cross.
    const DonorPaths with_folders = split_donor_paths(changed, {"src", ""});
    EXPECT_EQ(with_folders.same_dir, (std::vector<std::string>{"README.md", "src/x.rs"}));
    EXPECT_EQ(with_folders.cross, (std::vector<std::string>{"lib/b.rs", "src/deep/y.rs"}));
    // No section-one files: no folder to share, so everything is cross.
    const DonorPaths without = split_donor_paths(changed, {});
    EXPECT_TRUE(without.same_dir.empty());
    EXPECT_EQ(without.cross, (std::vector<std::string>{"README.md", "lib/b.rs", "src/deep/y.rs", "src/x.rs"}));
}

// Builds a real repository in a temporary folder and opens it a second time through libgit2. That
// handle is replaced on every open(), so a pointer taken from an earlier call is dead after the
// next, and head_time() and donors() both call open().
class DonorWalkTest : public ::testing::Test {
protected:
    DonorWalkTest() : repo_(folder_ / "repo") {}
    ~DonorWalkTest() override {
        // open() leaves handle_ null when it fails, so this check covers both a repository never
        // opened and a failed opening.
        if (handle_ != nullptr) git_repository_free(handle_);
    }

    // Opens afresh on each call instead of keeping the handle, so the walk starts from the
    // repository as it is on disk after the latest commit.
    git_repository* open() {
        if (handle_ != nullptr) git_repository_free(handle_);
        // Cleared before the steps that can throw; otherwise the destructor would free the old
        // handle a second time.
        handle_ = nullptr;
        // libgit2 must be initialised before its first call.
        vcs::git::ensure_init();
        if (git_repository_open(&handle_, repo_.path().c_str()) != 0) throw std::runtime_error("open");
        return handle_;
    }

    // Reads the committer time of HEAD, in whole seconds. The libgit2 results are not checked, so
    // the repository needs at least one commit; the empty-repository test takes the current time
    // instead.
    Clock::time_point head_time() {
        git_repository* repo = open();
        git_oid oid;
        git_reference_name_to_id(&oid, repo, "HEAD");
        git_commit* commit = nullptr;
        git_commit_lookup(&commit, repo, &oid);
        const Clock::time_point at{std::chrono::seconds(git_commit_time(commit))};
        git_commit_free(commit);
        return at;
    }

    // A receipt of project `project` owning `own` (its section one) and naming `others` elsewhere.
    static TicketReceipt receipt(std::string project, std::vector<std::string> own, std::vector<std::string> others = {}) {
        // Only `own` goes into the sections, and it decides which folders count as shared.
        // `others` goes into touched_json alone: it bars commits that touch those paths and adds
        // no folder.
        receipt::Sections sections;
        sections.this_ticket = own;
        TicketReceipt r;
        r.id = "receipt-a";
        r.project_id = std::move(project);
        r.sections_json = receipt::serialize_sections(sections);
        nlohmann::json touched = nlohmann::json::array();
        for (const auto& p : own) touched.push_back(p);
        for (const auto& p : others) touched.push_back(p);
        r.touched_json = touched.dump();
        r.unexplained_json = "[]";
        return r;
    }

    // A failed walk is reported here and then returned as empty donors, so a test that expects no
    // donor still fails when the cause is an error.
    CanaryDonors donors(const TicketReceipt& r, Clock::time_point now) {
        auto found = find_canary_donors(open(), r, now);
        EXPECT_TRUE(found) << found.error();
        return found.value_or(CanaryDonors{});
    }

    // One hour past the minimum age, because a commit exactly at the cut-off is not yet old
    // enough.
    static Clock::time_point long_after(Clock::time_point t) { return t + kDonorMinAge + std::chrono::hours(1); }

    kestrune::testing::TempFolder folder_{"donor-walk"};
    kestrune::testing::LibgitRepo repo_;
    git_repository* handle_ = nullptr;
};

// The second commit changes no path of the receipt. Its src/x.rs lies in the same folder as the
// receipt's src/a.rs and lib/y.rs does not, so one commit serves both tiers.
TEST_F(DonorWalkTest, OldDisjointCommitGivesBothTiersFromOneCommit) {
    repo_.write("src/a.rs", "a");
    const std::string first = repo_.commit_all("own file");
    repo_.write("src/x.rs", "x");
    repo_.write("lib/y.rs", "y");
    const std::string donor = repo_.commit_all("unrelated");
    const auto found = donors(receipt("P1", {"src/a.rs"}), long_after(head_time()));
    ASSERT_TRUE(found.same_dir);
    ASSERT_TRUE(found.cross);
    EXPECT_EQ(*found.same_dir, (CanaryDonor{donor, {"src/x.rs"}, CanaryTier::SameDir}));
    EXPECT_EQ(*found.cross, (CanaryDonor{donor, {"lib/y.rs"}, CanaryTier::Cross}));
    // The donor names its commit by the full 40-digit hex id, not by a shortened one.
    EXPECT_EQ(donor.size(), 40u);
    (void)first;
}

TEST_F(DonorWalkTest, CommitsTouchingTheReceiptAndMergesAreNeverDonors) {
    repo_.write("src/a.rs", "a");
    // Would be a usable path by itself. It shares a commit with the receipt's file, and that rules
    // out the whole commit, not just the one path.
    repo_.write("lib/with_a.rs", "1");
    repo_.commit_all("root touches the receipt");
    // The rename below takes src/a.rs away, so this commit touches the receipt's path by removing
    // it, and lib/with_rename.rs cannot be given either.
    repo_.write("src/a.rs", "moved away");
    std::filesystem::rename(repo_.path() / "src/a.rs", repo_.path() / "src/renamed.rs");
    repo_.write("lib/with_rename.rs", "2");
    repo_.commit_all("renames the receipt's file");
    // A merge whose own change is a disjoint file: skipped whatever it changed.
    repo_.write("lib/merged.rs", "3");
    // This commit alone would be a valid donor. It supplies the tree for the merge and is not on
    // the first-parent line of the merge built below.
    repo_.commit_all("side");
    git_repository* repo = open();
    git_oid side, parent, grand;
    git_reference_name_to_id(&side, repo, "HEAD");
    git_commit* side_commit = nullptr;
    git_commit_lookup(&side_commit, repo, &side);
    git_oid_cpy(&parent, git_commit_parent_id(side_commit, 0));
    git_commit* parent_commit = nullptr;
    git_commit_lookup(&parent_commit, repo, &parent);
    git_oid_cpy(&grand, git_commit_parent_id(parent_commit, 0));
    git_commit* grand_commit = nullptr;
    git_commit_lookup(&grand_commit, repo, &grand);
    git_tree* tree = nullptr;
    // The merge reuses this tree, so its difference from its first parent is lib/merged.rs alone,
    // a path the receipt does not name.
    git_commit_tree(&tree, side_commit);
    git_signature* who = nullptr;
    git_signature_now(&who, "T", "t@example.com");
    // The order decides the walk: the rename commit is the first parent, so the walk goes merge,
    // rename, root and does not pass through "side".
    const git_commit* parents[] = {parent_commit, grand_commit};
    git_oid merge;
    // The null reference name creates the commit without moving a branch, so HEAD has to be
    // pointed at it in the next step.
    ASSERT_EQ(git_commit_create(&merge, repo, nullptr, who, who, nullptr, "merge", tree, 2, parents), 0);
    ASSERT_EQ(git_repository_set_head_detached(repo, &merge), 0);
    // These objects belong to the repository handle and must be freed before head_time() below,
    // which calls open() and frees that handle.
    git_signature_free(who);
    git_tree_free(tree);
    git_commit_free(grand_commit);
    git_commit_free(parent_commit);
    git_commit_free(side_commit);

    const auto found = donors(receipt("P2", {"src/a.rs"}), long_after(head_time()));
    EXPECT_FALSE(found.same_dir);
    EXPECT_FALSE(found.cross);
}

TEST_F(DonorWalkTest, YoungHistoryIsRememberedUntilHeadPathsOrDayChange) {
    repo_.write("lib/y.rs", "y");
    repo_.commit_all("unrelated");
    const Clock::time_point committed = head_time();
    // The memory outlives a single test, so each walk test uses a project id of its own and cannot
    // meet an entry left by another.
    const TicketReceipt r = receipt("P3", {"src/a.rs"});
    // The commit is exactly at the cut-off: not strictly older, so no donor; both tiers remembered.
    const auto at_cutoff = committed + kDonorMinAge;
    // This call also fills the memory that the next check relies on, so the order of the calls
    // matters.
    EXPECT_FALSE(donors(r, at_cutoff).cross);

    const auto second_later = at_cutoff + std::chrono::seconds(1);
    // The day is that of the cut-off, now minus the minimum age, counted in whole UTC days. For
    // at_cutoff that is the day of the commit itself.
    const auto day_of = [](Clock::time_point t) {
        return std::chrono::floor<std::chrono::days>((t - kDonorMinAge).time_since_epoch()).count();
    };
    // A commit made at 23:59:59 UTC puts the next second on a new day. The key would then differ
    // and the donor would be found, so the check runs only when both fall on one day.
    if (day_of(second_later) == day_of(at_cutoff)) {
        // Old enough now, but the same HEAD, paths and day: nothing is walked.
        EXPECT_FALSE(donors(r, second_later).cross);
    }
    // Other receipt paths change the key: walked again, and the donor is found.
    EXPECT_TRUE(donors(receipt("P3", {"src/a.rs"}, {"docs/z.md"}), second_later).cross);
    // The next day changes the key too.
    EXPECT_TRUE(donors(r, at_cutoff + std::chrono::hours(24)).cross);
}

TEST_F(DonorWalkTest, EmptyRepositoryGivesNoDonorsAndNoError) {
    // HEAD names no commit yet. donors() also checks that the walk returned no error, so this is a
    // plain empty result.
    const auto found = donors(receipt("P4", {"src/a.rs"}), Clock::now());
    EXPECT_FALSE(found.cross);
    EXPECT_FALSE(found.same_dir);
}

TEST_F(DonorWalkTest, UnreadableReceiptPathsFailTheWalk) {
    repo_.write("lib/y.rs", "y");
    repo_.commit_all("unrelated");
    TicketReceipt r = receipt("P5", {"src/a.rs"});
    // Valid JSON of the wrong shape, an object where a list of paths is expected. The walk reports
    // it instead of reading it as a receipt that touches nothing, which would let any commit pass
    // as disjoint.
    r.touched_json = "{}";
    auto found = find_canary_donors(open(), r, Clock::now());
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().to_string().find("touched"), std::string::npos) << found.error();
}

TEST(CanaryDonorMemory, RememberAndForgetPerProjectAndTier) {
    // The entry matches when project, tier, key and day all agree; the checks below change one of
    // the four at a time.
    remember_donorless_walk("MP", CanaryTier::Cross, "h1", 7, true);
    EXPECT_TRUE(donorless_walk_remembered("MP", CanaryTier::Cross, "h1", 7));
    EXPECT_FALSE(donorless_walk_remembered("MP", CanaryTier::SameDir, "h1", 7));
    EXPECT_FALSE(donorless_walk_remembered("MP", CanaryTier::Cross, "h2", 7));
    EXPECT_FALSE(donorless_walk_remembered("MP", CanaryTier::Cross, "h1", 8));
    EXPECT_FALSE(donorless_walk_remembered("MQ", CanaryTier::Cross, "h1", 7));
    // Passing false forgets the entry for this project and tier, so the next walk is made again.
    remember_donorless_walk("MP", CanaryTier::Cross, "h1", 7, false);
    EXPECT_FALSE(donorless_walk_remembered("MP", CanaryTier::Cross, "h1", 7));
}

}  // namespace
}  // namespace kestrune::services::policy::donor_test
