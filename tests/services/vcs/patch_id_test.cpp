// Patch identities and the upstream comparison: a local copy of an upstream commit is recognised
// whatever its id, message or spacing; anything that changes the patch itself is not.
#include "services/vcs/patch_id.hpp"

#include <gtest/gtest.h>

#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/commit_range.hpp"
#include "git_handles.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;

// A commit on its own orphan branch that turns `before` into `after` (file name → content).
std::string isolated_change(GitRepo& repo, const std::string& branch,
                            const std::vector<std::pair<std::string, std::string>>& before,
                            const std::vector<std::pair<std::string, std::string>>& after,
                            const std::function<void()>& tweak = {}) {
    // The new branch has no history but keeps the index and files of the previous one, so they are
    // cleared next.
    repo.git("checkout -q --orphan " + branch);
    // In a fresh repository there is nothing to remove, and --ignore-unmatch keeps that from being
    // an error.
    repo.git("rm -q -rf --ignore-unmatch .");
    for (const auto& [name, content] : before) repo.write(name, content);
    repo.commit_all(branch + " before");
    // Cleared again so that a file missing from `after` is committed as deleted instead of staying
    // behind.
    repo.git("rm -q -rf --ignore-unmatch .");
    for (const auto& [name, content] : after) repo.write(name, content);
    // Runs between writing and committing, so what it changes becomes part of the measured diff.
    if (tweak) tweak();
    return repo.commit_all(branch + " after");
}

std::optional<std::string> identity_of(GitRepo& repo, const std::string& commit) {
    OpenedRepo opened(repo.dir());
    // The temporary commit handle lives until the end of this statement, long enough for the call.
    auto id = commit_patch_id(opened.get(), opened.commit(commit).get());
    // Only errors throw; a commit without an identity comes back as nullopt, so callers can test
    // for that.
    if (!id) throw std::runtime_error(id.error().to_string());
    return *id;
}

TEST(PatchIdTest, IdentityIgnoresSpacingAndPositionButNotContextPathsOrModes) {
    TempFolder tmp("vcs");
    GitRepo repo(tmp / "repo");
    // The changed line has exactly three lines before it, the usual amount of diff context. With
    // "p" missing, the shifted variant would pull a "q" into its context and would no longer
    // match.
    const std::string before = "p\nalpha\nbeta\ngamma\ndelta\n";
    const std::string after = "p\nalpha\nbeta\nGAMMA\ndelta\n";
    const std::string reference = isolated_change(repo, "reference", {{"f.txt", before}}, {{"f.txt", after}});
    struct Case {
        const char* name;
        std::string commit;
        bool same;
    };
    // Whitespace is dropped before comparing, so "  GAM MA\t" reads as "GAMMA" and the spaced
    // variant matches. In the context variant the changed line is the same, but ALPHA stands in
    // the unchanged lines around it.
    const std::vector<Case> cases = {
        {"other spacing inside the changed line",
         isolated_change(repo, "spaced", {{"f.txt", before}}, {{"f.txt", "p\nalpha\nbeta\n  GAM MA\t\ndelta\n"}}), true},
        {"same hunk further down",
         isolated_change(repo, "shifted", {{"f.txt", "q\nq\nq\n" + before}}, {{"f.txt", "q\nq\nq\n" + after}}), true},
        {"another context line",
         isolated_change(repo, "context", {{"f.txt", "p\nALPHA\nbeta\ngamma\ndelta\n"}},
                         {{"f.txt", "p\nALPHA\nbeta\nGAMMA\ndelta\n"}}),
         false},
        {"same change in another file", isolated_change(repo, "renamed", {{"g.txt", before}}, {{"g.txt", after}}), false},
        {"same change plus a mode change",
         isolated_change(repo, "mode", {{"f.txt", before}}, {{"f.txt", after}},
                         [&] {
                             // Git tracks the owner's execute bit, so the entry goes from mode
                             // 100644 to 100755 while its text change stays the same.
                             std::filesystem::permissions(repo.dir() / "f.txt", std::filesystem::perms::owner_exec,
                                                          std::filesystem::perm_options::add);
                         }),
         false},
    };
    const auto expected = identity_of(repo, reference);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), 40u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = identity_of(repo, c.commit);
        ASSERT_TRUE(identity);
        EXPECT_EQ(*identity == *expected, c.same);
    }
}

TEST(PatchIdTest, BinaryChangeIsIdentifiedByItsBlobIds) {
    TempFolder tmp("vcs");
    GitRepo repo(tmp / "repo");
    // The explicit length of 6 is needed because of the NUL inside; built from the bare literal,
    // both strings would end after "PNG" and be equal. The NUL also makes git treat the file as
    // binary.
    const std::string old_bytes("\x89PNG\0\x01", 6), new_bytes("\x89PNG\0\x02", 6);
    const std::string first = isolated_change(repo, "one", {{"logo.png", old_bytes}}, {{"logo.png", new_bytes}});
    // other.txt is the same before and after, so it changes the trees and commit ids but adds no
    // entry to the diff.
    const std::string second =
        isolated_change(repo, "two", {{"logo.png", old_bytes}, {"other.txt", "x\n"}}, {{"logo.png", new_bytes}, {"other.txt", "x\n"}});
    EXPECT_EQ(identity_of(repo, first), identity_of(repo, second));
}

TEST(PatchIdTest, DiffWithMoreThan2000EntriesHasNoIdentity) {
    TempFolder tmp("vcs");
    GitRepo repo(tmp / "repo");
    repo.write("README", "r\n");
    repo.commit_all("base");
    // 2001 new files, one more than the limit in the test's name.
    for (int i = 0; i < 2001; ++i) repo.write("gen/" + std::to_string(i), std::to_string(i));
    const std::string big = repo.commit_all("generated");
    // Being too large is a regular result without identity; an error would have thrown inside
    // identity_of.
    EXPECT_EQ(identity_of(repo, big), std::nullopt);
}

// main: base → local work; origin/main: base → upstream fix (not in main's history).
struct UpstreamFixture {
    TempFolder tmp{"vcs"};
    GitRepo repo{tmp / "repo"};
    std::string base, upstream_fix;

    UpstreamFixture() {
        repo.write("app.py", "def main():\n    return 1\n\n\ndef helper():\n    return 2\n");
        base = repo.commit_all("base");
        repo.git("checkout -q -b upstream");
        repo.write("app.py", "def main():\n    return 10\n\n\ndef helper():\n    return 2\n");
        upstream_fix = repo.commit_all("upstream fix");
        repo.git("checkout -q main");
        // Writing the remote-tracking ref directly gives the repository an origin/main without any
        // remote to fetch from.
        repo.git("update-ref refs/remotes/origin/main upstream");
        // Makes origin/main the default branch, whose tip the poll compares local commits with.
        repo.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
        // Leaves the fix reachable through origin/main alone. It needs -D because main does not
        // contain the branch.
        repo.git("branch -q -D upstream");
    }
};

TEST(PatchIdTest, CherryPickOfAnOriginMainCommitIsMarkedUpstream) {
    UpstreamFixture f;
    f.repo.write("notes.md", "local\n");
    const std::string local = f.repo.commit_all("local work");
    // The pick lands on the local commit, and -x adds a line to its message, so both parent and
    // message differ from the original while the patch stays the same.
    f.repo.git("cherry-pick -x " + f.upstream_fix);
    const std::string picked = f.repo.head();
    ASSERT_NE(picked, f.upstream_fix);

    // Handing in a cache is what turns the upstream comparison on.
    UpstreamPatchCache cache;
    auto polled = poll_head_commits(f.repo.dir(), "p1", id_of(f.base), kNothingRecorded, &cache);
    ASSERT_TRUE(polled) << polled.error();
    const auto picked_records = records_of(polled->changes, picked);
    ASSERT_EQ(paths_of(picked_records), std::vector<std::string>{"app.py"});
    EXPECT_EQ(picked_records[0].provenance_override, "upstream");
    const auto local_records = records_of(polled->changes, local);
    ASSERT_EQ(local_records.size(), 1u);
    EXPECT_EQ(local_records[0].provenance_override, std::nullopt);

    // Without a cache the comparison is not made.
    auto unmarked = poll_head_commits(f.repo.dir(), "p1", id_of(f.base), kNothingRecorded, nullptr);
    ASSERT_TRUE(unmarked) << unmarked.error();
    EXPECT_EQ(records_of(unmarked->changes, picked)[0].provenance_override, std::nullopt);
}

TEST(PatchIdTest, CommitsThatAreNeverUpstreamDuplicates) {
    UpstreamFixture f;
    f.repo.git("checkout -q -b side");
    f.repo.write("side.txt", "s\n");
    f.repo.commit_all("side");
    f.repo.git("checkout -q main");
    f.repo.write("main.txt", "m\n");
    f.repo.commit_all("main");
    // Main and side each have a commit the other lacks, so this makes a real two-parent merge and
    // not a fast-forward.
    f.repo.git("merge -q --no-edit side");
    const std::string merge = f.repo.head();
    f.repo.git("checkout -q --orphan lonely");
    f.repo.write("lonely.txt", "l\n");
    const std::string unrelated = f.repo.commit_all("unrelated root");

    OpenedRepo opened(f.repo.dir());
    const CommitId tip = id_of(f.upstream_fix);
    struct Case {
        const char* name;
        std::string commit;
    };
    const std::vector<Case> cases = {
        {"merge commit", merge},
        {"root commit", f.base},
        {"already in the tip's history", f.upstream_fix},
        {"no shared history", unrelated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cache for each case, so no answer rests on what an earlier case left behind.
        UpstreamPatchCache cache;
        auto duplicate = is_upstream_duplicate(opened.get(), opened.commit(c.commit).get(), tip, cache);
        // These commits get a plain "no"; none of them is reported as an error.
        ASSERT_TRUE(duplicate) << duplicate.error();
        // The upstream fix carries the very patch a walk of the tip would meet, so comparing
        // identities alone would call it a copy of itself.
        EXPECT_FALSE(*duplicate);
    }
}

TEST(PatchIdTest, FastForwardOntoOriginMainIsNotMarked) {
    // This clone's own commits, pushed to origin/main and then taken into main: they are in the
    // tip's history, one after the other, and none is a copy. (Commits a fetch brought are upstream
    // by the fetch itself, whatever their patches.)
    UpstreamFixture f;
    f.repo.git("checkout -q -b more " + f.upstream_fix);
    for (int i = 0; i < 3; ++i) {
        f.repo.write("more" + std::to_string(i) + ".txt", "m\n");
        f.repo.commit_all("more upstream " + std::to_string(i));
    }
    // The message imitates the reflog entry git writes when a push moves a remote-tracking ref, so
    // these commits count as this clone's own work.
    f.repo.git("update-ref -m 'update by push' refs/remotes/origin/main more");
    f.repo.git("checkout -q main");
    // A fast-forward keeps the ids, so main and origin/main share the very same commits.
    f.repo.git("merge -q --ff-only more");

    UpstreamPatchCache cache;
    auto polled = poll_head_commits(f.repo.dir(), "p1", id_of(f.base), kNothingRecorded, &cache);
    ASSERT_TRUE(polled) << polled.error();
    // The upstream fix and the three commits on top of it, with one changed file each.
    ASSERT_EQ(polled->changes.size(), 4u);
    for (const auto& change : polled->changes) EXPECT_EQ(change.provenance_override, std::nullopt) << change.file_path;
}

TEST(PatchIdTest, MovedTipIsWalkedAgain) {
    UpstreamFixture f;
    // The local copy of a fix that origin/main does not have yet.
    f.repo.git("checkout -q -b later " + f.base);
    f.repo.write("extra.txt", "later fix\n");
    const std::string later_fix = f.repo.commit_all("later upstream fix");
    f.repo.git("checkout -q main");
    f.repo.git("cherry-pick " + later_fix);
    const std::string local_copy = f.repo.head();

    OpenedRepo opened(f.repo.dir());
    UpstreamPatchCache cache;
    // Origin/main's history holds only the other fix at this point, so walking it finds no match.
    auto before = is_upstream_duplicate(opened.get(), opened.commit(local_copy).get(), id_of(f.upstream_fix), cache);
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(*before);
    // A fetch moves origin/main onto a history that holds the fix.
    auto after = is_upstream_duplicate(opened.get(), opened.commit(local_copy).get(), id_of(later_fix), cache);
    ASSERT_TRUE(after) << after.error();
    // Commit and cache are the same as before and only the tip differs. A cache that kept using
    // the first tip's walk would still answer false.
    EXPECT_TRUE(*after);
}

TEST(PatchIdTest, CacheStartsOverWhenFull) {
    UpstreamFixture f;
    OpenedRepo opened(f.repo.dir());
    UpstreamPatchCache cache;
    // Fills the cache exactly to its limit, so the next new entry meets a full one.
    for (std::uint32_t n = 0; n < kMaxCachedIdentities; ++n) {
        CommitId fake;
        // Copying the counter into the first bytes makes each key distinct; emplace ignores
        // duplicates, so repeated keys would leave the cache below its limit.
        std::memcpy(fake.bytes.data(), &n, sizeof n);
        cache.identities.emplace(fake, std::nullopt);
    }
    auto id = cached_patch_id(cache, opened.get(), opened.commit(f.upstream_fix).get());
    ASSERT_TRUE(id) << id.error();
    // The whole content is dropped before the new identity goes in. Evicting a single entry would
    // have kept the size at the limit.
    EXPECT_EQ(cache.identities.size(), 1u);
    // A second ask is answered from the cache.
    EXPECT_EQ(*cached_patch_id(cache, opened.get(), opened.commit(f.upstream_fix).get()), *id);
}

TEST(PatchIdTest, DefaultBranchTipPrefersOriginHeadThenMainThenMaster) {
    TempFolder tmp("vcs");
    // Starting on trunk means that neither main nor master exists at first, so each can be added
    // in turn.
    GitRepo repo(tmp / "repo", "trunk");
    repo.write("a.txt", "a\n");
    const std::string first = repo.commit_all("first");
    repo.write("a.txt", "b\n");
    const std::string second = repo.commit_all("second");
    repo.write("a.txt", "c\n");
    const std::string third = repo.commit_all("third");

    auto tip = [&] {
        // Opened anew for each call, after the command line has changed the refs.
        OpenedRepo opened(repo.dir());
        return default_branch_tip(opened.get());
    };
    EXPECT_EQ(tip(), std::nullopt);
    // The refs are added from the weakest to the strongest, each at a different commit, so each
    // new one has to win over those already there.
    repo.git("branch -q master " + first);
    EXPECT_EQ(tip(), id_of(first));
    repo.git("branch -q main " + second);
    EXPECT_EQ(tip(), id_of(second));
    repo.git("update-ref refs/remotes/origin/trunk " + third);
    repo.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/trunk");
    EXPECT_EQ(tip(), id_of(third));
}

TEST(PatchIdTest, CanonicalTextOfEntries) {
    const std::vector<std::pair<DeltaStatus, char>> letters = {
        {DeltaStatus::Unmodified, ' '}, {DeltaStatus::Added, 'A'},     {DeltaStatus::Deleted, 'D'},
        {DeltaStatus::Modified, 'M'},   {DeltaStatus::Renamed, 'R'},   {DeltaStatus::Copied, 'C'},
        {DeltaStatus::Ignored, '!'},    {DeltaStatus::Untracked, '?'}, {DeltaStatus::TypeChange, 'T'},
        {DeltaStatus::Unreadable, 'X'}, {DeltaStatus::Conflicted, 'U'},
    };
    for (const auto& [status, letter] : letters) EXPECT_EQ(status_letter(status), letter) << static_cast<int>(status);

    PatchTextBuilder text;
    text.begin_entry(DeltaStatus::Added, 0, 0100755, "bin/run", "bin/run");
    // Spaces, tabs and the CR LF all go, and the builder adds its own newline: this line becomes
    // "+echohi".
    EXPECT_TRUE(text.add_line('+', " echo \t hi\r\n"));
    EXPECT_TRUE(text.add_line(' ', "context\v\f\n"));
    EXPECT_TRUE(text.add_line('H', "@@ -1 +1 @@\n"));
    // An origin character the builder does not know is written as a space, like a context line.
    EXPECT_TRUE(text.add_line('?', "unknown origin"));
    text.begin_entry(DeltaStatus::Modified, 0100644, 0120000, "img.png", "img.png");
    // The two blob ids take the place of text lines for a binary entry.
    text.add_blob_ids(std::string(40, '0'), std::string(40, 'a'));
    using namespace std::string_literals;
    // The s suffix is needed because NULs separate mode and paths; as plain literals these pieces
    // would end at the first NUL. The modes appear in octal, with a plain 0 for the side that does
    // not exist.
    const std::string expected = "A 0 100755\0bin/run\0bin/run\n"s + "+echohi\n" + " context\n" + "H@@-1+1@@\n" +
                                 " unknownorigin\n" + "M 100644 120000\0img.png\0img.png\n"s + std::string(40, '0') +
                                 " " + std::string(40, 'a') + "\n";
    EXPECT_EQ(text.text(), expected);

    PatchTextBuilder huge;
    huge.begin_entry(DeltaStatus::Modified, 0100644, 0100644, "big", "big");
    // With sign and newline, each added line takes 1,048,578 characters. Three fit and the fourth
    // is refused, so the size limit lies between three and four such lines.
    const std::string line(1024 * 1024, 'x');
    EXPECT_TRUE(huge.add_line('+', line));
    EXPECT_TRUE(huge.add_line('+', line));
    EXPECT_TRUE(huge.add_line('+', line));
    EXPECT_FALSE(huge.add_line('+', line));
}

}  // namespace
}  // namespace kestrune::services::vcs
