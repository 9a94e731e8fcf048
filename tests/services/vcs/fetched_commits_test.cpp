// Commits another clone made come in over a fetch: recorded as upstream whichever local command
// put them on the branch, while the commits this clone made around them (a rebase's rewritten
// commit, a merge commit, a commit pushed earlier) stay unmarked. The clones share one identity and
// one clock, so only the fetch tells the commits apart. A commit a rebase replays is this clone's
// too, even while the branch still names the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "services/vcs/commit_records.hpp"
#include "services/vcs/patch_id.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;

struct Case {
    std::string name;
    std::vector<std::string> bring_in;  // the local commands that put the other clone's commit on the branch
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FetchedCommitsTest : public ::testing::TestWithParam<Case> {
protected:
    TempFolder tmp{"vcs"};
    GitRepo repo = [this] {
        GitRepo scratch(tmp / "scratch");
        scratch.git("init -q --bare -b main '" + (tmp / "origin.git").string() + "'");
        scratch.git("clone -q '" + (tmp / "origin.git").string() + "' '" + (tmp / "here").string() + "'");
        scratch.git("clone -q '" + (tmp / "origin.git").string() + "' '" + (tmp / "elsewhere").string() + "'");
        return GitRepo::existing(tmp / "here");
    }();
    GitRepo elsewhere = GitRepo::existing(tmp / "elsewhere");

    // Whether a record of `commit` says upstream.
    static bool upstream(const std::vector<WatchedChange>& all, const std::string& commit) {
        const auto records = records_of(all, commit);
        return std::any_of(records.begin(), records.end(), [](const WatchedChange& record) {
            return record.provenance_override == std::string(kUpstreamProvenance);
        });
    }
};

TEST_P(FetchedCommitsTest, TheOtherClonesCommitIsUpstreamAndThisClonesOwnAreNot) {
    repo.write("base.txt", "base\n");
    const std::string base = repo.commit_all("base");
    repo.git("push -q origin main");
    // This clone's commit, pushed before the other clone builds on it: fetched back, it stays ours.
    repo.write("pushed.txt", "pushed here\n");
    const std::string pushed = repo.commit_all("pushed here");
    repo.git("push -q origin main");
    elsewhere.git("pull -q --no-rebase origin main");
    elsewhere.write("upstream.txt", "made elsewhere\n");
    const std::string theirs = elsewhere.commit_all("made elsewhere");
    elsewhere.git("push -q origin main");
    repo.write("own.txt", "made here\n");
    repo.commit_all("made here");

    for (const auto& command : GetParam().bring_in) repo.git(command);

    auto polled = poll_head_commits(repo.dir(), "p1", id_of(base), kNothingRecorded, nullptr);
    ASSERT_TRUE(polled) << polled.error().to_string();
    ASSERT_FALSE(records_of(polled->changes, theirs).empty());
    EXPECT_TRUE(upstream(polled->changes, theirs));
    EXPECT_FALSE(upstream(polled->changes, pushed));
    // This clone's own commit: rewritten by the rebase, or as made, below the merge commit.
    const auto own = repo.git("log -1 --format=%H --grep='made here'");
    ASSERT_FALSE(records_of(polled->changes, own).empty());
    EXPECT_FALSE(upstream(polled->changes, own));
}

INSTANTIATE_TEST_SUITE_P(BringIn, FetchedCommitsTest,
                         ::testing::Values(Case{"FetchThenRebase", {"fetch -q origin", "rebase -q origin/main"}},
                                           Case{"PullRebase", {"pull -q --rebase origin main"}},
                                           Case{"PullMerge", {"pull -q --no-rebase --no-edit origin main"}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrune::services::vcs

namespace kestrune::services::vcs {
namespace {

using namespace testing;

// A poll in the middle of a rebase: the branch still names the commit being replayed, and the
// replayed commit is this clone's rewrite of its own, no upstream copy.
TEST(ReplayedCommitsTest, ACommitReplayedMidRebaseIsNoUpstreamCopyOfTheOneItRewrites) {
    TempFolder tmp{"vcs"};
    GitRepo repo(tmp / "repo");
    repo.write("base.txt", "base\n");
    const std::string base = repo.commit_all("base");
    repo.git("checkout -q -b side");
    repo.write("side.txt", "side\n");
    repo.commit_all("side");
    repo.git("checkout -q main");
    repo.write("own.txt", "own\n");
    const std::string own = repo.commit_all("own");
    // The rebase stops after replaying the commit: HEAD names the copy, main the original.
    EXPECT_THROW(repo.git("rebase -q side --exec false"), std::runtime_error);
    const std::string replayed = repo.head();
    ASSERT_NE(replayed, own);
    ASSERT_EQ(repo.git("rev-parse main"), own);

    UpstreamPatchCache cache;
    auto polled = poll_head_commits(repo.dir(), "p1", id_of(own), kNothingRecorded, &cache);
    ASSERT_TRUE(polled) << polled.error().to_string();
    const auto records = records_of(polled->changes, replayed);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].provenance_override, std::nullopt);
}

}  // namespace
}  // namespace kestrune::services::vcs
