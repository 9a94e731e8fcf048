// Merges are recorded by what the merge itself changed: conflict resolutions and edits beyond the
// automatic merge, never what the merged branch brought.
#include <git2.h>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/vcs/commit_diff.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;

// main and feature both rewrite the middle line of a.txt; each adds a file of its own.
struct ConflictingBranches {
    TempFolder tmp{"vcs"};
    GitRepo repo{tmp / "repo"};
    std::string before_merge;

    ConflictingBranches() {
        repo.write("a.txt", "line1\nline2\nline3\n");
        repo.write("b.txt", "b\n");
        repo.commit_all("base");
        repo.git("checkout -q -b feature");
        repo.write("a.txt", "line1\nfeature\nline3\n");
        repo.write("f.txt", "from feature\n");
        repo.commit_all("feature work");
        repo.git("checkout -q main");
        repo.write("a.txt", "line1\nmain\nline3\n");
        repo.write("m.txt", "from main\n");
        // Main's tip before the merge, used later as the start of the polled range.
        before_merge = repo.commit_all("main work");
        // The merge stops at the conflict with a failing exit status, which `|| true` hides from
        // the helper. It stays open in the repository, so the next commit concludes it and gets
        // both parents.
        repo.git("merge -q --no-edit feature || true");
    }

    // The records of the merge commit alone.
    std::vector<WatchedChange> merge_records() {
        // The range from main's old tip holds feature's own commit as well as the merge, which is
        // why the records are filtered by the merge's id below.
        auto polled = poll_head_commits(repo.dir(), "p1", id_of(before_merge), kNothingRecorded, nullptr);
        if (!polled) throw std::runtime_error(polled.error().to_string());
        return records_of(polled->changes, repo.head());
    }
};

TEST(MergeDiffTest, ResolvedConflictIsTheOnlyChangeOfTheMerge) {
    struct Case {
        const char* name;
        std::function<void(GitRepo&)> resolve;
        ChangeType expected;
    };
    const std::vector<Case> cases = {
        {"edited by hand", [](GitRepo& r) { r.write("a.txt", "line1\nboth\nline3\n"); }, ChangeType::FileModify},
        // Taking one side still counts as the merger's decision: the other side is the placeholder.
        {"took ours", [](GitRepo& r) { r.git("checkout --ours a.txt"); }, ChangeType::FileModify},
        {"took theirs", [](GitRepo& r) { r.git("checkout --theirs a.txt"); }, ChangeType::FileModify},
        {"deleted", [](GitRepo& r) { r.git("rm -q a.txt"); }, ChangeType::FileDelete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConflictingBranches branches;
        // Runs while a.txt is still in conflict; the commit that follows concludes the merge with
        // whatever this left behind.
        c.resolve(branches.repo);
        branches.repo.commit_all("merge feature");
        logging::Capture capture;
        const auto records = branches.merge_records();
        // f.txt and m.txt merged by themselves and must not appear. The comparison is with the
        // automatic merge and not with a parent: after "took ours", a.txt equals main's version
        // and a first-parent diff would not list it.
        ASSERT_EQ(paths_of(records), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(records[0].change_type, c.expected);
        // The fallback would have listed f.txt too, so its message must be absent.
        EXPECT_TRUE(capture.find("merge own-change diff failed; diffed against its first parent").empty());
    }
}

TEST(MergeDiffTest, CleanMergeHasNoRecordsAndAnExtraEditIsTheMergersOwn) {
    for (const bool extra_edit : {false, true}) {
        SCOPED_TRACE(extra_edit ? "with an extra edit" : "clean");
        TempFolder tmp("vcs");
        GitRepo repo(tmp / "repo");
        repo.write("a.txt", "a\n");
        repo.write("untouched.txt", "u\n");
        repo.commit_all("base");
        repo.git("checkout -q -b feature");
        repo.write("f.txt", "f\n");
        repo.commit_all("feature");
        repo.git("checkout -q main");
        repo.write("m.txt", "m\n");
        const std::string before = repo.commit_all("main");
        // Leaving the merge uncommitted lets the edit below become part of the merge commit
        // itself.
        repo.git("merge -q --no-commit --no-ff feature");
        // Neither branch changed this file, so a difference in it can come only from whoever made
        // the merge.
        if (extra_edit) repo.write("untouched.txt", "edited while merging\n");
        const std::string merge = repo.commit_all("merge");

        auto polled = poll_head_commits(repo.dir(), "p1", id_of(before), kNothingRecorded, nullptr);
        ASSERT_TRUE(polled) << polled.error();
        // Without the edit, the merge's tree equals the automatic merge and nothing is left to
        // record. With it, only untouched.txt differs; f.txt stays out although it is new to main.
        EXPECT_EQ(paths_of(records_of(polled->changes, merge)),
                  extra_edit ? std::vector<std::string>{"untouched.txt"} : std::vector<std::string>{});
        // The feature's own commit is still recorded as itself.
        EXPECT_NE(find_path(polled->changes, "f.txt"), nullptr);
    }
}

TEST(MergeDiffTest, UnrelatedHistoriesMergeOnTheEmptyTree) {
    TempFolder tmp("vcs");
    GitRepo repo(tmp / "repo");
    repo.write("a.txt", "a\n");
    const std::string before = repo.commit_all("main");
    repo.git("checkout -q --orphan other");
    // An orphan checkout keeps the index and files of the old branch; clearing them keeps a.txt
    // out of the new root commit.
    repo.git("rm -q -rf .");
    repo.write("x.txt", "x\n");
    repo.commit_all("other root");
    repo.git("checkout -q main");
    repo.git("merge -q --no-edit --allow-unrelated-histories other");

    logging::Capture capture;
    auto polled = poll_head_commits(repo.dir(), "p1", id_of(before), kNothingRecorded, nullptr);
    ASSERT_TRUE(polled) << polled.error();
    // With no common ancestor, the empty tree serves as base: a.txt and x.txt are each added by
    // one side, the automatic merge takes both, and the merge commit adds nothing of its own.
    EXPECT_TRUE(records_of(polled->changes, repo.head()).empty());
    EXPECT_TRUE(capture.find("merge own-change diff failed; diffed against its first parent").empty());
}

TEST(MergeDiffTest, OctopusMergeUsesItsFirstParentDiff) {
    TempFolder tmp("vcs");
    GitRepo repo(tmp / "repo");
    repo.write("a.txt", "a\n");
    const std::string base = repo.commit_all("base");
    for (const std::string branch : {"one", "two"}) {
        // Both branches start at main, which stays at base, so each brings just its own file.
        repo.git("checkout -q -b " + branch + " main");
        repo.write(branch + ".txt", branch + "\n");
        repo.commit_all(branch);
    }
    repo.git("checkout -q main");
    // Main is an ancestor of both branches; --no-ff keeps it as first parent, which makes three
    // parents with one and two.
    repo.git("merge -q --no-ff --no-edit one two");
    const std::string octopus = repo.head();

    logging::Capture capture;
    auto polled = poll_head_commits(repo.dir(), "p1", id_of(base), kNothingRecorded, nullptr);
    ASSERT_TRUE(polled) << polled.error();
    // The first parent is base, so everything the branches brought counts as the merge's change,
    // unlike in a two-parent merge.
    EXPECT_EQ(paths_of(records_of(polled->changes, octopus)), (std::vector<std::string>{"one.txt", "two.txt"}));
    const auto debug = capture.find("octopus merge; diffed against its first parent");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(debug[0], "parents")), 3u);

    // Asked directly, the own-change diff refuses anything but a two-parent merge.
    auto opened = git::open_exact(repo.dir());
    ASSERT_TRUE(opened);
    git_oid oid;
    git::to_oid(id_of(octopus), &oid);
    git_commit* raw = nullptr;
    ASSERT_EQ(git_commit_lookup(&raw, opened->get(), &oid), 0);
    // From here the wrapper owns the commit, and `raw` is only borrowed by the call below.
    git::Commit commit(raw);
    auto refused = own_change_diff(opened->get(), raw);
    // A direct call reports an error; falling back to the first parent is left to the polling path
    // above.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "own_change_diff needs a two-parent merge; " + octopus + " has 3 parents");
}

}  // namespace
}  // namespace kestrune::services::vcs
