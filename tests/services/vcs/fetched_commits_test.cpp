// Commits another clone made come in over a fetch: recorded as upstream whichever local command
// put them on the branch, and whichever ref the fetch moved (a remote-tracking ref, or only
// FETCH_HEAD for a fetch of a path), while the commits this clone made around them (a rebase's
// rewritten commit, a merge commit, a commit pushed earlier and fetched back) stay unmarked. With
// reflogs the clones share one identity and one clock, so only the fetch tells the commits apart;
// in a clone that writes no reflogs the other clone's committer does. A commit a rebase replays is
// this clone's too, even while the branch still names the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "services/vcs/commit_records.hpp"
#include "services/vcs/fetched_commits.hpp"
#include "services/vcs/patch_id.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;

struct Case {
    std::string name;
    // The local commands that put the other clone's commit on the branch; "{origin}" is the path
    // of the repository both clones push to.
    std::vector<std::string> bring_in;
    bool no_reflogs = false;  // this clone writes none (and the other clone commits as another identity)
    // Fetches of the other clone's further commits after this clone's push, before it builds on
    // them: more than the reflog moves read.
    std::size_t fetches_after_push = 0;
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
    std::string elsewhere_identity;
    if (GetParam().no_reflogs) {
        repo.git("config core.logAllRefUpdates false");
        repo.git("config user.email dev@example.com");
        std::filesystem::remove_all(repo.dir() / ".git" / "logs");
        elsewhere_identity = "GIT_COMMITTER_EMAIL=two@example.com";
    }
    repo.write("base.txt", "base\n");
    const std::string base = repo.commit_all("base");
    repo.git("push -q origin main");
    // This clone's commit, pushed before the other clone builds on it: fetched back, it stays ours.
    repo.write("pushed.txt", "pushed here\n");
    const std::string pushed = repo.commit_all("pushed here");
    repo.git("push -q origin main");
    elsewhere.git("pull -q --no-rebase origin main");
    for (std::size_t i = 0; i < GetParam().fetches_after_push; ++i) {
        elsewhere.git("commit -q --allow-empty -m 'more elsewhere'");
        elsewhere.git("push -q origin main");
        repo.git("fetch -q origin");
    }
    elsewhere.write("upstream.txt", "made elsewhere\n");
    elsewhere.git("add -A");
    elsewhere.git("commit -q -m 'made elsewhere'", elsewhere_identity);
    const std::string theirs = elsewhere.head();
    elsewhere.git("push -q origin main");
    repo.write("own.txt", "made here\n");
    repo.commit_all("made here");

    for (std::string command : GetParam().bring_in) {
        if (const auto at = command.find("{origin}"); at != std::string::npos) {
            command.replace(at, 8, "'" + (tmp / "origin.git").string() + "'");
        }
        repo.git(command);
    }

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
                                           Case{"PullMerge", {"pull -q --no-rebase --no-edit origin main"}},
                                           Case{"PullByPathMerge", {"pull -q --no-rebase --no-edit {origin} main"}},
                                           Case{"PullByPathRebase", {"pull -q --rebase {origin} main"}},
                                           Case{"FetchByPathThenRebaseOntoFetchHead", {"fetch -q {origin} main", "rebase -q FETCH_HEAD"}},
                                           Case{"NoReflogsPullMerge", {"pull -q --no-rebase --no-edit origin main"}, true},
                                           Case{"NoReflogsFetchThenRebase", {"fetch -q origin", "rebase -q origin/main"}, true},
                                           Case{"NoReflogsPullByPathRebase", {"pull -q --rebase {origin} main"}, true},
                                           // A later fetch wrote FETCH_HEAD anew: the remote-tracking ref still says it.
                                           Case{"NoReflogsFetchTwiceThenRebase", {"fetch -q origin", "fetch -q . main", "rebase -q origin/main"}, true},
                                           Case{"ManyFetchesSinceThePushThenPullRebase", {"pull -q --rebase origin main"}, false,
                                                kRecentFetchMoves + 1}),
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
