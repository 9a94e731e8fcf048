// The version-control witness: the activity rule, what git's file writes in a git dir mean, the
// bounded state, and a live witness over a repository during a checkout.
#include "services/vcs/vcs_witness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "logging/log.hpp"
#include "services/vcs/vcs_witness_events.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = WitnessObservation::Kind;
using Event = platform::DirEvent;

// Follows the witness from file events to verdicts: `observe_signal` turns an event into
// observations, `apply_observations` folds these into lock holds and activity instants, and
// `activity_near` judges a moment against them. The table tests build the state by hand around
// this fixed instant, so they need no real clock. The waiting and live tests use real threads,
// where the state is shared behind a mutex and filled in late, so they poll for results.
const Instant t0 = Instant{} + 10000s;

TEST(VcsWitnessTest, ActivityRule) {
    struct Case {
        const char* name;
        // Each hold lists when it was taken, when it was released (empty while still held) and the
        // index of its git dir.
        std::vector<LockHold> holds;
        std::vector<Instant> activity;
        bool expected;
    };
    // The cap is inclusive: 600 s counts, 601 s does not, and a closed hold of 705 s is dropped
    // even though it spans the instant. The skew widens a hold at both ends: a release exactly
    // `kReaderSkew` before `t0` is out, 1 ns later is in, and a lock taken exactly the skew after
    // `t0` still counts. Single events count only backwards, 500 ms before but not 600 ms, and not
    // at all after the instant.
    const std::vector<Case> cases = {
        {"lock held since 10 s", {{t0 - 10s, std::nullopt, 0}}, {}, true},
        {"lock held exactly the cap", {{t0 - 600s, std::nullopt, 0}}, {}, true},
        {"lock held past the cap", {{t0 - 601s, std::nullopt, 0}}, {}, false},
        {"closed interval longer than the cap", {{t0 - 700s, t0 + 5s, 0}}, {}, false},
        {"released the reader skew before the instant", {{t0 - 10s, t0 - kReaderSkew, 0}}, {}, false},
        {"released just under the skew before (read apart)", {{t0 - 10s, t0 - kReaderSkew + 1ns, 0}}, {}, true},
        {"released just after", {{t0 - 10s, t0 + 1ns, 0}}, {}, true},
        {"lock seen taken within the skew after the instant", {{t0 + kReaderSkew, t0 + 1s, 0}}, {}, true},
        {"lock taken past the skew after the instant", {{t0 + kReaderSkew + 1ns, std::nullopt, 0}}, {}, false},
        {"lock taken a second after the instant", {{t0 + 1s, std::nullopt, 0}}, {}, false},
        {"event at the instant", {}, {t0}, true},
        {"event 0.5 s before", {}, {t0 - 500ms}, true},
        {"event 0.6 s before", {}, {t0 - 600ms}, false},
        {"event after the instant", {}, {t0 + 100ms}, false},
        {"nothing recorded", {}, {}, false},
    };
    for (const auto& c : cases) {
        WitnessState state;
        state.git_dirs = {"/repo/.git"};
        state.holds.assign(c.holds.begin(), c.holds.end());
        state.activity.assign(c.activity.begin(), c.activity.end());
        EXPECT_EQ(activity_near(state, t0), c.expected) << c.name;
    }
}

// A change read at t0 that may have happened as early as its `happened_after` (the watcher read it
// late, behind a backlog) counts what git did in between.
TEST(VcsWitnessTest, AChangeReadLateCountsGitsActivitySinceItMayHaveHappened) {
    struct Case {
        const char* name;
        std::optional<LockHold> hold;
        std::optional<Instant> activity;
        std::optional<Instant> happened_after;
        bool expected;
    };
    // The judged span runs from `happened_after` to the read. A lock released at t0 - 2 s falls
    // inside a span from t0 - 3 s but before one from t0 - 1 s. For events the short look-back
    // starts at the early end: HEAD moved at t0 - 3 s is 600 ms before t0 - 2.4 s, hence too old.
    // A bound later than the read is cut back to the read, so t0 + 1 s behaves like no bound.
    const Case cases[] = {
        {"released 2 s before the read, the change possibly 3 s before", LockHold{t0 - 4s, t0 - 2s, 0}, {}, t0 - 3s, true},
        {"released 2 s before the read, the change at most 1 s before", LockHold{t0 - 4s, t0 - 2s, 0}, {}, t0 - 1s, false},
        {"released 2 s before the read, no earlier bound", LockHold{t0 - 4s, t0 - 2s, 0}, {}, std::nullopt, false},
        {"released the skew before the earliest moment", LockHold{t0 - 4s, t0 - 1s - kReaderSkew, 0}, {}, t0 - 1s, false},
        {"HEAD moved 2 s before the read, the change possibly 2.4 s before", {}, t0 - 2s, t0 - 2400ms, true},
        {"HEAD moved 3 s before the read, the change at most 2.4 s before", {}, t0 - 3s, t0 - 2400ms, false},
        {"HEAD moved 2 s before the read, the change at most 1.4 s before", {}, t0 - 2s, t0 - 1400ms, false},
        {"an earliest moment after the read counts as the read", LockHold{t0 - 4s, t0 - 2s, 0}, {}, t0 + 1s, false},
    };
    for (const auto& c : cases) {
        WitnessState state;
        state.git_dirs = {"/repo/.git"};
        if (c.hold) state.holds = {*c.hold};
        if (c.activity) state.activity = {*c.activity};
        EXPECT_EQ(activity_near(state, t0, c.happened_after), c.expected) << c.name;
    }
}

// A change seen while git still writes the working tree waits for git to release its index lock;
// a lock that outlasts the wait (a crashed git) is waited for once only.
TEST(VcsWitnessTest, AChangeWaitsForTheIndexLockToGoOnceAndNotForALeftoverLock) {
    auto state = std::make_shared<core::PoisonMutex<WitnessState>>(WitnessState{});
    // The test plays git by editing the state that the witness shares.
    const VcsWitness witness(state, nullptr);
    // The return value says whether the call waited, not whether the lock is gone.
    EXPECT_FALSE(witness.wait_while_index_locked(1s, 0ms)) << "no lock: no wait";

    state->lock_ignoring_poison()->holds.push_back(LockHold{WitnessClock::now(), std::nullopt, 0, false});
    std::thread git([&] {
        // Sleeps without holding the mutex; each `lock_ignoring_poison()` here lasts for one
        // statement, so the waiting call can read the state in between.
        std::this_thread::sleep_for(100ms);  // git holds its lock this long
        state->lock_ignoring_poison()->holds.back().released = WitnessClock::now();
    });
    EXPECT_TRUE(witness.wait_while_index_locked(30s, 0ms));
    // Read straight after the wait, before the join: had the call come back early, the release
    // would still be empty here.
    EXPECT_TRUE(state->lock_ignoring_poison()->holds.back().released) << "returned only once git let go";
    git.join();

    state->lock_ignoring_poison()->holds.push_back(LockHold{WitnessClock::now(), std::nullopt, 0, false});
    // Nobody releases this hold, so the 50 ms limit ends the wait. It still returns true, because
    // it did wait, and marks the hold as outwaited.
    EXPECT_TRUE(witness.wait_while_index_locked(50ms, 0ms));
    EXPECT_TRUE(state->lock_ignoring_poison()->holds.back().outwaited);
    // The mark makes this return at once despite the 30 s limit; without it, every later change
    // would pay the full wait for the same leftover lock.
    EXPECT_FALSE(witness.wait_while_index_locked(30s, 0ms)) << "a leftover lock is not waited for again";
}

TEST(VcsWitnessTest, StaleLockIsWarnedAboutOncePerHoldEvenWhenAnotherCounts) {
    WitnessState state;
    state.git_dirs = {"/repo/.git", "/repo/.git/worktrees/wt"};
    // Two holds are past the 600 s cap and one is 5 s old. The fresh one sits between the stale
    // ones, so the scan has to go on after its first match for the last hold to be warned about.
    // Index 7 has no entry in `git_dirs`.
    state.holds = {{t0 - 700s, std::nullopt, 1}, {t0 - 5s, std::nullopt, 0}, {t0 - 900s, std::nullopt, 7}};
    logging::Capture capture;
    // Three calls over two stale holds would log six warnings; two are expected, so each hold
    // remembers that it was reported.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(activity_near(state, t0));
    const auto warnings = capture.find("vcs witness: index.lock held past the cap; treated as stale");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "git_dir")), "/repo/.git/worktrees/wt");
    // An index outside `git_dirs` is logged as a question mark instead of being used for a lookup.
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[1], "git_dir")), "?");
    EXPECT_EQ(std::get<std::int64_t>(*logging::find_field(warnings[0], "max_hold_secs")), 600);
}

TEST(VcsWitnessTest, SignalsBecomeObservations) {
    TempFolder tmp("vcs");
    const fs::path git = fs::canonical(tmp.path());
    const fs::path linked = git / "worktrees" / "wt";
    fs::create_directories(linked);
    // This lock really exists on disk while the main git dir has none. Touch events and lost
    // events do not say whether a lock is there, so the result depends on what the disk shows.
    std::ofstream(linked / "index.lock") << "";
    const std::vector<GitDirForms> forms = {{git}, {linked}};
    struct Case {
        const char* name;
        Event event;
        std::size_t git_dir;
        std::vector<Kind> expected;
        bool head_moved;
    };
    // For a rename the paths are source, then target: ending at `index.lock` means the lock
    // appeared, starting from it means it went. Moved refs yield no activity by themselves, only
    // the head flag. A worktree's HEAD is the reverse: activity, but no head move, as that flag
    // concerns the first git dir. Lost events are read as possible activity plus the lock state
    // found on disk.
    const std::vector<Case> cases = {
        {"lock created", {Event::Kind::Create, {git / "index.lock"}}, 0, {Kind::LockPresent}, false},
        {"lock removed", {Event::Kind::Remove, {git / "index.lock"}}, 0, {Kind::LockGone}, false},
        {"lock moved into place", {Event::Kind::Renamed, {git / "index.tmp", git / "index.lock"}}, 0, {Kind::LockPresent}, false},
        {"lock committed as the index", {Event::Kind::Renamed, {git / "index.lock", git / "index"}}, 0, {Kind::LockGone}, false},
        {"missing lock touched", {Event::Kind::Data, {git / "index.lock"}}, 0, {}, false},
        {"existing lock touched", {Event::Kind::Data, {linked / "index.lock"}}, 1, {Kind::LockPresent}, false},
        {"HEAD rewritten", {Event::Kind::Renamed, {git / "HEAD.lock", git / "HEAD"}}, 0, {Kind::GitActivity}, true},
        {"HEAD of a worktree", {Event::Kind::Renamed, {linked / "HEAD.lock", linked / "HEAD"}}, 1, {Kind::GitActivity}, false},
        {"merge state", {Event::Kind::Create, {git / "MERGE_HEAD"}}, 0, {Kind::GitActivity}, false},
        {"rebase state", {Event::Kind::Create, {git / "rebase-merge" / "done"}}, 0, {Kind::GitActivity}, false},
        {"branch moved", {Event::Kind::MovedIn, {git / "refs" / "heads" / "feature" / "x"}}, 0, {}, true},
        {"packed refs", {Event::Kind::Renamed, {git / "packed-refs.lock", git / "packed-refs"}}, 0, {}, true},
        {"index.lock deeper down", {Event::Kind::Create, {git / "modules" / "index.lock"}}, 0, {}, false},
        {"outside the git dir", {Event::Kind::Create, {tmp.path().parent_path() / "index.lock"}}, 0, {}, false},
        {"unrelated file", {Event::Kind::Data, {git / "config"}}, 0, {}, false},
        {"lost events", {Event::Kind::Data, {}, true}, 0, {Kind::GitActivity, Kind::LockGone}, true},
        {"lost events in a worktree", {Event::Kind::Data, {}, true}, 1, {Kind::GitActivity, Kind::LockPresent}, false},
    };
    for (const auto& c : cases) {
        std::vector<WitnessObservation> out;
        // Observations are appended to `out`, while the return value separately tells whether the
        // head may have moved.
        const bool moved = observe_signal(WitnessSignal{c.event, t0, c.git_dir}, forms, out);
        std::vector<Kind> kinds;
        for (const auto& observation : out) {
            kinds.push_back(observation.kind);
            EXPECT_EQ(observation.at, t0) << c.name;
        }
        EXPECT_EQ(kinds, c.expected) << c.name;
        EXPECT_EQ(moved, c.head_moved) << c.name;
    }
    logging::Capture capture;
    std::vector<WitnessObservation> out;
    // A signal can carry an error instead of an event. It is logged and leaves no observations,
    // unlike lost events, which count as activity.
    EXPECT_FALSE(observe_signal(WitnessSignal{fail(AppError::other("queue broke")), t0, 0}, forms, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(capture.find("vcs witness: watcher error ignored").size(), 1u);
}

TEST(VcsWitnessTest, StateStaysBoundedAndKeepsOpenHolds) {
    WitnessState state;
    // A second sighting of a lock that is already held adds no new hold and keeps the first time.
    apply_observations(state, {{Kind::LockPresent, 0, t0}, {Kind::LockPresent, 0, t0 + 1s}});
    ASSERT_EQ(state.holds.size(), 1u);
    apply_observations(state, {{Kind::LockGone, 0, t0 - 1s}});
    // The release was reported a second before the lock was taken; it is moved up to `t0`, so a
    // hold cannot end before it starts.
    EXPECT_EQ(state.holds[0].released, t0);

    // A full state: released holds of git dir 1 and one open hold of git dir 2, the open one oldest.
    constexpr auto kStep = 100ms;
    constexpr long kEntries = static_cast<long>(kMaxWitnessEntries);
    // Keeps this test about the entry limit: if the entries could also grow too old, the removals
    // below would not show which rule caused them.
    static_assert(kStep * kEntries < kWitnessMemory, "every entry below is within the memory time");
    WitnessState full;
    apply_observations(full, {{Kind::LockPresent, 2, t0}});
    // Starts at 1 because the open hold already fills one place; the loop adds `kEntries - 1`
    // released ones and brings the state exactly to its limit.
    for (long i = 1; i < kEntries; ++i) {
        const Instant at = t0 + kStep * i;
        apply_observations(full, {{Kind::LockPresent, 1, at}, {Kind::LockGone, 1, at + 1ms}});
    }
    ASSERT_EQ(full.holds.size(), kMaxWitnessEntries);
    apply_observations(full, {{Kind::LockPresent, 3, t0 + kStep * kEntries}});
    ASSERT_EQ(full.holds.size(), kMaxWitnessEntries);
    EXPECT_EQ(full.holds.front().git_dir, 2u);
    EXPECT_FALSE(full.holds.front().released);
    // One entry over the limit removes the oldest released hold, the one from step 1, and passes
    // over the older open hold. Dropping that one would lose a lock that git still has.
    EXPECT_EQ(full.holds[1].acquired, t0 + 2 * kStep);

    for (long i = 0; i < kEntries + 6; ++i) apply_observations(full, {{Kind::GitActivity, 0, t0 + kStep * i}});
    EXPECT_EQ(full.activity.size(), kMaxWitnessEntries);
    // Activity has no open entries to spare, so the oldest simply go: of `kEntries + 6` instants,
    // steps 0 to 5 are dropped and step 6 is in front.
    EXPECT_EQ(full.activity.front(), t0 + 6 * kStep);
}

TEST(VcsWitnessTest, ActivityIsRememberedForTheMemoryTimeWhateverElseGitDoes) {
    // A checkout, then a busy half hour of git commands (a shell prompt's `git status` each second):
    // a change the consumer reaches late is still judged by the checkout's lock hold.
    WitnessState state;
    apply_observations(state, {{Kind::LockPresent, 0, t0}, {Kind::LockGone, 0, t0 + 3s}, {Kind::GitActivity, 0, t0 + 3s}});
    const auto busy = std::chrono::duration_cast<std::chrono::seconds>(kWitnessMemory) - 10s;
    // Each second adds another short hold, ending 10 s before the memory time is up, so the
    // checkout's entries are old but not yet due to be forgotten.
    for (auto s = 5s; s < busy; s += 1s) {
        apply_observations(state, {{Kind::LockPresent, 0, t0 + s}, {Kind::LockGone, 0, t0 + s + 20ms}});
    }
    // Falls inside the checkout's hold from t0 to t0 + 3 s, which the later holds must not have
    // pushed out.
    EXPECT_TRUE(activity_near(state, t0 + 1s));
    EXPECT_TRUE(activity_near(state, t0 + 3200ms));  // the HEAD it wrote

    // Past the memory time the checkout is forgotten; the open hold of a running command is kept.
    apply_observations(state, {{Kind::LockPresent, 1, t0 + kWitnessMemory + 4s},
                               {Kind::GitActivity, 0, t0 + kWitnessMemory + 4s}});
    // The new observations move the edge of the memory to t0 + 4 s. The checkout's hold and its
    // activity both ended at t0 + 3 s, so both are gone.
    EXPECT_FALSE(activity_near(state, t0 + 1s));
    EXPECT_FALSE(activity_near(state, t0 + 3200ms));
    EXPECT_EQ(state.activity.size(), 1u);
    // The activity recorded a second earlier is outside the 500 ms look-back, so this is answered
    // by the open lock in git dir 1.
    EXPECT_TRUE(activity_near(state, t0 + kWitnessMemory + 5s));
}

TEST(VcsWitnessTest, HeadChangeCountsOnlyWhenTheCommitChanges) {
    WitnessState state;
    state.last_head = std::string(40, 'a');
    record_head(state, std::string(40, 'a'), t0);
    EXPECT_TRUE(state.activity.empty());
    // Losing the head counts as a change, and so does getting one back: from a to none to b makes
    // two entries, while the repeated a above made none.
    record_head(state, std::nullopt, t0 + 1s);
    record_head(state, std::string(40, 'b'), t0 + 2s);
    EXPECT_EQ(state.activity, (std::deque<Instant>{t0 + 1s, t0 + 2s}));
    EXPECT_EQ(state.last_head, std::string(40, 'b'));
}

// Any instant of [from, to] in 50 ms steps at which the witness reports activity.
bool active_between(const VcsWitness& witness, Instant from, Instant to) {
    // An event counts for the 500 ms after it, so 50 ms steps cannot jump over one. Going one step
    // past `to` makes sure the end of the range is tested even when it is no multiple of the step.
    for (Instant t = from; t <= to + 50ms; t += 50ms) {
        if (vcs_activity_near(witness, t)) return true;
    }
    return false;
}

TEST(VcsWitnessTest, LiveWitnessSeesACheckoutAndALockHeldByGit) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    GitRepo repo(root / "repo");
    repo.write("a.txt", "a\n");
    repo.commit_all("base");
    repo.git("branch -q other");
    // Created before the witness starts, so that its git dir is already there to be watched.
    GitRepo linked = repo.add_worktree(root / "wt", "feature");

    auto witness = start_vcs_witness(repo.dir(), "p1");
    ASSERT_TRUE(witness);
    EXPECT_EQ(witness->last_head(), repo.head());

    const Instant before = WitnessClock::now();
    repo.git("checkout -q other");
    repo.write("a.txt", "changed on other\n");
    repo.commit_all("on other");
    const Instant after = WitnessClock::now();
    // The events arrive on another thread, possibly after the commands have returned. The question
    // is about past instants, so a late record still answers it, and polling is enough.
    EXPECT_TRUE(eventually([&] { return active_between(*witness, before, after); }, 5s));
    // The checkout alone keeps the same commit, since `other` was branched from it; the commit
    // made afterwards is what moves the head.
    EXPECT_TRUE(eventually([&] { return witness->last_head() == repo.head(); }, 5s));

    // A lock held in the linked worktree's git dir (as during a long checkout there) counts while held.
    const fs::path lock = root / "repo" / ".git" / "worktrees" / "wt" / "index.lock";
    std::ofstream(lock) << "";
    EXPECT_TRUE(eventually([&] { return vcs_activity_near(*witness, WitnessClock::now()); }, 5s));
    fs::remove(lock);
    std::this_thread::sleep_for(700ms);  // past the window in which git's activity counts as near
    EXPECT_TRUE(eventually([&] { return !vcs_activity_near(*witness, WitnessClock::now()); }, 5s));

    logging::Capture capture;
    VcsWitnessSlot slot;
    set_vcs_witness_slot(slot, witness);
    EXPECT_EQ(slot.get(), witness);
    // Clears only the slot; the local `witness` still holds the object for the calls below.
    set_vcs_witness_slot(slot, nullptr);
    stop_vcs_witness(*witness);
    // A second stop has to be harmless. The exit message comes from the processing thread, hence
    // the polling that follows.
    stop_vcs_witness(*witness);
    EXPECT_TRUE(eventually(
        [&] { return !capture.find("vcs witness: watchers dropped, processing thread exiting").empty(); }, 5s));
    // A stopped witness still answers from what it recorded.
    EXPECT_TRUE(active_between(*witness, before, after));
}

TEST(VcsWitnessTest, NoWitnessForAFolderThatIsNotARepositoryRoot) {
    TempFolder tmp("vcs");
    GitRepo repo(tmp / "repo");
    fs::create_directories(repo.dir() / "sub");
    logging::Capture capture;
    // The subfolder lies inside a repository, but only the root qualifies. The caller gets a null
    // pointer and a log entry, not an error value.
    EXPECT_EQ(start_vcs_witness(repo.dir() / "sub", "p1"), nullptr);
    EXPECT_EQ(capture.find("vcs witness not started: root is not a git repository").size(), 1u);

    // One level lower the outcome is an error value: with a single git dir that is missing, there
    // is nothing left to watch.
    auto none = spawn_vcs_witness({tmp / "missing-git-dir"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "vcs witness: no gitdir could be watched");
}

TEST(VcsWitnessTest, GitDirReachedTwiceIsWatchedOnce) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "repo" / ".git");
    fs::create_directory_symlink(root / "repo", root / "link");
    std::vector<fs::path> dirs;
    // The path through the link resolves to the same folder, so the second call adds nothing and
    // the first entry stays. A missing folder cannot be resolved, yet it is still added, and just
    // once.
    add_git_dir(dirs, root / "repo" / ".git");
    add_git_dir(dirs, root / "link" / ".git");
    add_git_dir(dirs, root / "missing");
    add_git_dir(dirs, root / "missing");
    EXPECT_EQ(dirs, (std::vector<fs::path>{root / "repo" / ".git", root / "missing"}));
}

}  // namespace
}  // namespace kestrune::services::vcs
