// The git monitor: linked worktrees followed and seeded, the poll loop's seed retries, failure
// handling, worktree republish requests, delivery to the consumer and the real worker's cadence.
#include "services/vcs/git_monitor.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "logging/log.hpp"
#include "services/vcs/git_poll_loop.hpp"
#include "services/vcs/linked_worktrees.hpp"
#include "services/vcs/poll_on_request.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the git monitor against real repositories built in a temporary folder. Some tests step it
// by hand, through GitPollLoop::poll_once or through poll_linked_worktrees with a WorktreeHeads
// map that carries the known heads from call to call; others let a real worker run. Records travel
// through the collector's sender into `collected`, where they pile up and are compared with the
// ids that command-line git returned. Without a seed, a first poll only notes where the heads
// stand, so a test has to poll once before it makes the commits it expects to receive. Captured
// log lines show the outcomes that produce no record.
struct MonitoredRepo {
    // Member order matters: `root` reads `tmp` and `repo` reads `root`, and destruction in reverse
    // keeps the folder until the others are done with it.
    TempFolder tmp{"vcs"};
    // Resolved up front because tests compare paths built from here with the folders the monitor
    // reports; a temporary folder reached through a symlink could spell the same place
    // differently.
    fs::path root = fs::canonical(tmp.path());
    GitRepo repo{root / "project"};
    ChangeCollector collected;

    // One commit gives HEAD something to resolve to and the linked worktrees something to branch
    // from.
    MonitoredRepo() {
        repo.write("README.md", "hello\n");
        repo.commit_all("base");
    }
    // With a seed, the commits after it are sent on the first poll already; without one, that poll
    // records HEAD and sends nothing. The 10 ms period matters only where a worker runs.
    GitMonitorConfig config(std::optional<CommitId> seed = std::nullopt) const {
        return GitMonitorConfig{repo.dir(), "p1", std::nullopt, 10ms, seed};
    }
};

// The commits an answer names, in the order sent.
std::vector<std::string> commits_of(const std::optional<std::vector<SentCommits>>& answer) {
    std::vector<std::string> commits;
    // No answer and an answer without commits both flatten to an empty list; a caller that needs
    // the difference has to look at the optional itself.
    if (answer) {
        for (const auto& sent : *answer) commits.insert(commits.end(), sent.commits.begin(), sent.commits.end());
    }
    return commits;
}

std::vector<fs::path> followed(const WorktreeHeads& heads) {
    std::vector<fs::path> out;
    for (const auto& [folder, head] : heads) out.push_back(folder);
    return out;
}

TEST(GitMonitorTest, LinkedWorktreeIsSeededThenItsCommitsAreDeliveredOnce) {
    MonitoredRepo m;
    GitRepo linked = m.repo.add_worktree(m.root / "wt-feature", "feature");
    GitPollLoop loop(m.config(), m.collected.sender());

    // Neither main nor the worktree has a known head yet, so both are only noted and the base
    // commit goes unsent.
    ASSERT_TRUE(loop.poll_once());
    EXPECT_TRUE(m.collected.changes().empty());
    EXPECT_EQ(loop.last_head(), id_of(m.repo.head()));

    linked.write("feature.txt", "f\n");
    linked.write("README.md", "hello from the worktree\n");
    const std::string commit = linked.commit_all("feature work");
    // Started after the seeding poll, so the searches below see only what the second poll logged.
    logging::Capture capture;
    ASSERT_TRUE(loop.poll_once());
    const auto delivered = m.collected.changes();
    ASSERT_EQ(delivered.size(), 2u);
    for (const auto& change : delivered) {
        EXPECT_EQ(change.git_commit_hash, commit);
        EXPECT_TRUE(change.from_linked_worktree);
        // README.md exists in both work trees; the absolute path has to point at the copy in the
        // linked one, where the commit was made.
        EXPECT_EQ(change.abs_path, linked.dir() / change.file_path);
    }
    const auto info = capture.find("new commits detected");
    ASSERT_EQ(info.size(), 1u);
    // The field counts records, not commits: one commit that touched two files gives 2.
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(info[0], "count")), 2u);
    EXPECT_TRUE(loop.recorded().contains(id_of(commit)));

    // The main work tree reaching the same commit does not record it again.
    m.repo.git("merge -q --ff-only feature");
    // HEAD moves from base to the feature commit, which puts that commit in main's own new range;
    // being in the recorded set is what keeps the total at 2.
    ASSERT_TRUE(loop.poll_once());
    EXPECT_EQ(m.collected.changes().size(), 2u);
}

TEST(GitMonitorTest, AtMostEightValidWorktreesAreFollowed) {
    MonitoredRepo m;
    for (int i = 0; i < 11; ++i) m.repo.add_worktree(m.root / ("wt" + std::to_string(i)), "b" + std::to_string(i));
    // Three worktrees whose folders are gone no longer validate and do not count.
    for (int i : {0, 3, 5}) fs::remove_all(m.root / ("wt" + std::to_string(i)));

    WorktreeHeads heads;
    // Deleting the folders left git's registration of the three worktrees in place, so they are
    // still listed and have to be turned down one by one.
    auto seeded = poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr);
    ASSERT_TRUE(seeded) << seeded.error();
    EXPECT_TRUE(seeded->empty());
    const auto folders = followed(heads);
    // 11 made less 3 deleted leaves exactly 8. If dead entries used up places, the gone worktrees
    // could crowd out valid ones and fewer than 8 folders would be followed.
    ASSERT_EQ(folders.size(), 8u);
    for (const auto& folder : folders) {
        EXPECT_NE(folder, m.root / "wt0");
        EXPECT_NE(folder, m.root / "wt3");
        EXPECT_NE(folder, m.root / "wt5");
    }
}

TEST(GitMonitorTest, RemovedWorktreeIsForgottenAndReaddedOneSeededAgain) {
    MonitoredRepo m;
    GitRepo linked = m.repo.add_worktree(m.root / "wt", "feature");
    WorktreeHeads heads;
    ASSERT_TRUE(poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr));
    ASSERT_EQ(heads.size(), 1u);

    m.repo.git("worktree remove " + (m.root / "wt").string());
    ASSERT_TRUE(poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr));
    // Dropping the entry is what prevents a replay: with the old head kept, the commit made on
    // feature below would lie in the range after it and count as new.
    EXPECT_TRUE(heads.empty());

    // Commits made while the worktree was away are not replayed when it comes back.
    m.repo.git("checkout -q feature");
    m.repo.write("while_away.txt", "x\n");
    m.repo.commit_all("made while away");
    // Git refuses to check out one branch in two work trees, so main has to let go of feature
    // before the worktree can be added again.
    m.repo.git("checkout -q main");
    m.repo.git("worktree add -q " + (m.root / "wt").string() + " feature");
    auto readded = poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr);
    ASSERT_TRUE(readded) << readded.error();
    EXPECT_TRUE(readded->empty());
    EXPECT_EQ(heads.size(), 1u);
}

TEST(GitMonitorTest, WorktreeOnAnUnbornBranchIsSkipped) {
    MonitoredRepo m;
    GitRepo linked = m.repo.add_worktree(m.root / "wt", "feature");
    // HEAD now names a branch without a commit, so there is no id to seed the worktree with.
    linked.git("checkout -q --orphan nothing-yet");
    logging::Capture capture;
    WorktreeHeads heads;
    ASSERT_TRUE(poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr));
    EXPECT_TRUE(heads.empty());
    EXPECT_EQ(capture.find("linked worktree has no direct HEAD; skipped").size(), 1u);
}

TEST(GitMonitorTest, WorktreeStillBeingCreatedIsSeededOnlyOnceItHasItsHead) {
    MonitoredRepo m;
    GitRepo linked = m.repo.add_worktree(m.root / "wt", "feature");
    // What `git worktree add` leaves in the worktree's HEAD until its checkout is done.
    const std::string head_file = ".git/worktrees/wt/HEAD";
    m.repo.write(head_file, std::string(40, '0') + "\n");
    logging::Capture capture;
    WorktreeHeads heads;
    ASSERT_TRUE(poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr));
    EXPECT_TRUE(heads.empty());
    EXPECT_EQ(capture.find("linked worktree is still being created; skipped").size(), 1u);

    // Stands for the checkout finishing: HEAD names the branch, and the next call can seed at its
    // commit.
    m.repo.write(head_file, "ref: refs/heads/feature\n");
    ASSERT_TRUE(poll_linked_worktrees(m.repo.dir(), "p1", heads, kNothingRecorded, nullptr));
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads.begin()->second, id_of(linked.head()));
    // Had the placeholder id been stored as a head by the first call, this one would have tried a
    // range from it, failed and logged the re-seed.
    EXPECT_TRUE(capture.find("linked worktree range failed; re-seeded at its current HEAD").empty());
}

TEST(GitMonitorTest, SeedThatNoLongerResolvesIsRetriedTwiceThenGivenUp) {
    MonitoredRepo m;
    // A well-formed id that names no object in this repository, so each range from it fails.
    GitPollLoop loop(m.config(id_of(std::string(40, 'e'))), m.collected.sender());
    logging::Capture capture;
    // Polls 1 and 2 fail and log a retry, poll 3 fails and gives up with `attempts` at 3, and poll
    // 4 starts over from HEAD. The result stays true throughout, because a failed poll does not
    // end the loop.
    for (int poll = 0; poll < 4; ++poll) ASSERT_TRUE(loop.poll_once());

    EXPECT_EQ(capture.find("git poll from the seed head failed; retrying").size(), 2u);
    const auto gave_up = capture.find("git poll from the seed head kept failing; recording HEAD on the next poll");
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(gave_up[0], "attempts")), 3u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(gave_up[0], "seed")), std::string(40, 'e'));
    // The fourth poll recorded HEAD without sending anything.
    EXPECT_EQ(loop.last_head(), id_of(m.repo.head()));
    EXPECT_TRUE(m.collected.changes().empty());
    // Seed failures have their own messages and are not reported a second time as ordinary poll
    // errors.
    EXPECT_TRUE(capture.find("git poll error").empty());
}

TEST(GitMonitorTest, FailingPollKeepsTheLastHeadAndCatchesUpLater) {
    MonitoredRepo m;
    GitPollLoop loop(m.config(), m.collected.sender());
    ASSERT_TRUE(loop.poll_once());
    m.repo.write("missed.txt", "m\n");
    const std::string missed = m.repo.commit_all("made while unreadable");

    // Without its .git folder the repository cannot be opened, while the commit made just before
    // waits inside the moved folder.
    fs::rename(m.repo.dir() / ".git", m.root / "git-away");
    logging::Capture capture;
    ASSERT_TRUE(loop.poll_once());
    EXPECT_EQ(capture.find("git poll error").size(), 1u);
    // Main and the linked worktrees are polled separately, so the one cause is logged once by
    // each.
    EXPECT_EQ(capture.find("linked worktree poll error").size(), 1u);
    fs::rename(m.root / "git-away", m.repo.dir() / ".git");

    ASSERT_TRUE(loop.poll_once());
    const auto delivered = m.collected.changes();
    // The last head is still base, so the range now holds the missed commit. A failing poll that
    // cleared the head would make this one seed afresh, and the commit would be lost.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].git_commit_hash, missed);
}

TEST(GitMonitorTest, GoneConsumerEndsTheLoop) {
    MonitoredRepo m;
    GitPollLoop loop(m.config(), m.collected.sender());
    ASSERT_TRUE(loop.poll_once());
    m.repo.write("a.txt", "a\n");
    m.repo.commit_all("a");
    // The pending commit gives the poll a record to send; with the receiving side closed, that
    // send fails and the result turns false.
    m.collected.close();
    EXPECT_FALSE(loop.poll_once());
}

TEST(GitMonitorTest, ALargeCommitLeavesRoomForLiveChanges) {
    MonitoredRepo m;
    // Has to exceed kQueuedCommitRecords, or the poll would finish without ever holding back.
    constexpr std::size_t kFiles = 300;
    for (std::size_t i = 0; i < kFiles; ++i) m.repo.write("gen/f" + std::to_string(i) + ".txt", std::to_string(i));
    const std::string commit = m.repo.commit_all("generated");

    auto [sender, receiver] = monitor::make_change_channel();
    // Seeded at the parent of the big commit, so the first poll has all 300 files to deliver.
    GitPollLoop bulk(m.config(id_of(m.repo.git("rev-parse HEAD^"))), sender);
    // Needs its own thread because the poll blocks once its share is queued. If an assertion
    // returns early, the jthread's destructor requests a stop through this token and then joins,
    // before `bulk` goes away.
    std::jthread polling([&bulk](std::stop_token stop) { bulk.poll_once(stop); });
    // The monitor holds back once its share of the channel is queued...
    ASSERT_TRUE(eventually([&] { return receiver.size() == kQueuedCommitRecords; }, 10s));
    std::this_thread::sleep_for(50ms);  // time for a record past its share, which must not come
    EXPECT_EQ(receiver.size(), kQueuedCommitRecords);
    // ...so the file watcher finds room at once, and its change is next after those records.
    WatchedChange live;
    live.source = std::string(monitor::kSourceFileWatch);
    live.file_path = "notes.txt";
    // A send that does not wait can succeed only if there is room at this very moment.
    ASSERT_EQ(sender.try_send(live), core::TrySend::Sent);

    std::vector<WatchedChange> received;
    // 300 file records plus the live change. Taking records out is also what lets the blocked poll
    // go on.
    while (received.size() < kFiles + 1) {
        auto next = receiver.receive_until(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(std::holds_alternative<WatchedChange>(next));
        received.push_back(std::move(std::get<WatchedChange>(next)));
    }
    polling.join();
    // The live change was queued behind exactly kQueuedCommitRecords records, which puts it at
    // that zero-based index.
    EXPECT_EQ(received[kQueuedCommitRecords].file_path, "notes.txt");
    received.erase(received.begin() + kQueuedCommitRecords);
    EXPECT_EQ(records_of(received, commit).size(), kFiles);
    // The peak allows the monitor's full share plus the one live change, and nothing beyond.
    EXPECT_LE(receiver.peak_size(), kQueuedCommitRecords + 1);
}

TEST(GitMonitorTest, NestedWorktreeChangesAreRepublishedOnceUntilNobodyListens) {
    MonitoredRepo m;
    std::vector<std::vector<std::string>> sent;
    bool listening = true;
    auto config = m.config();
    // Returning false means that nobody listens any more. The lambda refers to locals declared
    // before the loop, so they outlive it.
    config.worktree_republish = WorktreeRepublish{{}, [&](std::vector<std::string> list) {
                                                      if (!listening) return false;
                                                      sent.push_back(std::move(list));
                                                      return true;
                                                  }};
    GitPollLoop loop(std::move(config), m.collected.sender());
    ASSERT_TRUE(loop.poll_once());
    EXPECT_TRUE(sent.empty());

    m.repo.add_worktree(m.repo.dir() / ".worktrees" / "feat", "feat");
    logging::Capture capture;
    ASSERT_TRUE(loop.poll_once());
    ASSERT_TRUE(loop.poll_once());
    // The second of the two polls finds the same set of worktrees and asks for nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::vector<std::string>{".worktrees/feat/"});
    const auto info = capture.find("linked worktree set changed; ignore list republish requested");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(info[0], "worktrees")), 1u);

    listening = false;
    m.repo.add_worktree(m.repo.dir() / ".worktrees" / "other", "other");
    ASSERT_TRUE(loop.poll_once());
    // This further change shows that asking has stopped: the log holds one request for feat and
    // one for the refused other, but none for third.
    m.repo.add_worktree(m.repo.dir() / ".worktrees" / "third", "third");
    ASSERT_TRUE(loop.poll_once());
    // Refused once, then never asked again.
    EXPECT_EQ(capture.find("linked worktree set changed; ignore list republish requested").size(), 2u);
}

TEST(GitMonitorTest, RunningMonitorDeliversMainAndWorktreeCommitsOnItsPolls) {
    MonitoredRepo m;
    GitRepo linked = m.repo.add_worktree(m.root / "wt", "feature");
    core::WorkerSet workers;
    // Seeded at the current HEAD, so the first commit counts whenever the first poll runs.
    auto started = start_git_monitor(workers, m.config(id_of(m.repo.head())), m.collected.sender());
    ASSERT_TRUE(started) << started.error();
    // Two layers: the outer result carries an error, the inner optional is empty when there is no
    // repository to watch.
    ASSERT_TRUE(started->has_value());
    GitMonitor monitor = std::move(**started);

    m.repo.write("main.txt", "m\n");
    const std::string main_commit = m.repo.commit_all("on main");
    // The poll that delivered it has also seeded the linked worktree.
    ASSERT_TRUE(m.collected.wait_for(1, 10s));
    // A commit made before the worktree was seeded would have become its starting head and never
    // been delivered, hence the wait above.
    linked.write("wt.txt", "w\n");
    const std::string worktree_commit = linked.commit_all("in the worktree");
    ASSERT_TRUE(m.collected.wait_for(2, 10s));

    const auto delivered = m.collected.changes();
    EXPECT_EQ(delivered[0].git_commit_hash, main_commit);
    EXPECT_FALSE(delivered[0].from_linked_worktree);
    EXPECT_EQ(delivered[1].git_commit_hash, worktree_commit);
    EXPECT_TRUE(delivered[1].from_linked_worktree);
    monitor.stop();
    EXPECT_TRUE(monitor.wait_finished(5s));
}

TEST(GitMonitorTest, APollAskedForRunsAtOnceAndAnswersWithTheCommitsItSent) {
    MonitoredRepo m;
    core::WorkerSet workers;
    auto config = m.config(id_of(m.repo.head()));
    // poll_git_now finds its monitor by this id alone, so an id of its own keeps other tests' "p1"
    // out of the way.
    config.project_id = "p-asked";
    config.period = 1h;  // no tick comes during the test: only the request makes the poll
    auto started = start_git_monitor(workers, config, m.collected.sender());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->has_value());
    GitMonitor monitor = std::move(**started);
    EXPECT_EQ(commits_of(poll_git_now("p-asked", 10s)), std::vector<std::string>{});

    m.repo.write("main.txt", "m\n");
    const std::string commit = m.repo.commit_all("on main");
    const auto answer = poll_git_now("p-asked", 10s);
    EXPECT_EQ(commits_of(answer), std::vector<std::string>{commit});
    // The consumer's word comes once it has taken the poll's last record.
    ASSERT_TRUE(answer && answer->size() == 1);
    // Has to be checked before changes() is called, because that call is what takes the records
    // and marks them handled.
    EXPECT_FALSE(answer->front().handled->is_done());
    ASSERT_EQ(m.collected.changes().size(), 1u);
    EXPECT_EQ(m.collected.changes()[0].git_commit_hash, commit);
    EXPECT_TRUE(answer->front().handled->is_done());
    // Nothing new, nothing unstored: the next answer names no commit.
    EXPECT_EQ(commits_of(poll_git_now("p-asked", 10s)), std::vector<std::string>{});

    monitor.stop();
    EXPECT_TRUE(monitor.wait_finished(5s));
    // Once the monitor has ended there is no answer at all, as for an id nobody watched; that
    // differs from an answer that names no commit.
    EXPECT_EQ(poll_git_now("p-asked", 10s), std::nullopt);
    EXPECT_EQ(poll_git_now("p-never-watched", 10s), std::nullopt);
}

// What the monitor's own tick sent just before a request or while it came is not sent again by
// the poll that answers: while the consumer holds it, the answer names it, or the asker would go
// on before it is stored. What the consumer has handled is named no more.
TEST(GitMonitorTest, AnAnswerNamesWhatEarlierPollsSentAndTheConsumerStillHolds) {
    struct Case {
        const char* name;
        bool tick_ends_after_the_request;
        bool consumer_took_the_tick;
        std::vector<std::string> answer;
    };
    const Case cases[] = {
        {"a tick's poll under way at the request", true, false, {"c-tick", "c-asked"}},
        {"a tick's poll ended before the request, its records still queued", false, false, {"c-tick", "c-asked"}},
        {"a tick's poll the consumer has handled", false, true, {"c-asked"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PollRequests requests;
        std::stop_source stop;
        const SentCommits tick{{"c-tick"}, std::make_shared<monitor::RecordsHandled>()};
        const SentCommits asked{{"c-asked"}, std::make_shared<monitor::RecordsHandled>()};
        // Taken before the request exists, so this poll counts as older than the request whenever
        // it ends.
        const auto ticks = requests.starting_poll();
        if (!c.tick_ends_after_the_request) requests.poll_done(ticks, tick);
        // The copies of `tick` share one RecordsHandled object, so marking it here is seen by
        // `requests` as well.
        if (c.consumer_took_the_tick) tick.handled->done();
        std::optional<std::vector<SentCommits>> answer;
        // ask() blocks until a poll answers it, so it runs beside the code that plays the monitor.
        std::thread asker([&] { answer = requests.ask(PollRequests::Clock::now() + 10s); });
        // The request makes a poll due long before the deadline, so what follows happens after the
        // request.
        ASSERT_TRUE(requests.wait_until_due(stop.get_token(), PollRequests::Clock::now() + 10s));
        // Ending the older poll must not release the asker, since that poll may have looked before
        // the newest commit existed; its commits are only carried into the answer.
        if (c.tick_ends_after_the_request) requests.poll_done(ticks, tick);
        // Begun after the request, this is the poll that answers it.
        requests.poll_done(requests.starting_poll(), asked);
        asker.join();
        EXPECT_EQ(commits_of(answer), c.answer);
    }
}

TEST(GitMonitorTest, StartRefusesAZeroPeriodAndSkipsRootsThatAreNoRepository) {
    MonitoredRepo m;
    core::WorkerSet workers;
    auto config = m.config();
    config.period = 0ms;
    auto zero = start_git_monitor(workers, config, m.collected.sender());
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().to_string(), "`period` must be non-zero.");

    fs::create_directories(m.repo.dir() / "sub");
    config = m.config();
    // Git itself would find the parent's .git from this folder, but the monitor accepts only the
    // repository's own root.
    config.root = m.repo.dir() / "sub";
    logging::Capture capture;
    auto sub = start_git_monitor(workers, config, m.collected.sender());
    ASSERT_TRUE(sub) << sub.error();
    // A root without a repository is a success with nothing started, not an error.
    EXPECT_FALSE(sub->has_value());
    EXPECT_EQ(capture.find("git monitor not started: root is not a git repository").size(), 1u);
    EXPECT_TRUE(workers.names().empty());
}

TEST(GitMonitorTest, TickerCatchesUpMissedTicksInsteadOfSkippingThem) {
    // The ticker is handed its start time, so the test needs no sleeping.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    CatchUpTicker ticker(t0, 5s);
    EXPECT_EQ(ticker.next_due(), t0);
    ticker.advance();
    // A poll that ran 12 s: the ticks due at +5 s and +10 s are both still owed, then +15 s.
    std::vector<std::chrono::steady_clock::time_point> dues;
    for (int i = 0; i < 3; ++i) {
        dues.push_back(ticker.next_due());
        ticker.advance();
    }
    // Each advance moves the due time on by one period, however late the call comes, so no tick is
    // dropped.
    EXPECT_EQ(dues, (std::vector<std::chrono::steady_clock::time_point>{t0 + 5s, t0 + 10s, t0 + 15s}));
}

}  // namespace
}  // namespace kestrune::services::vcs
