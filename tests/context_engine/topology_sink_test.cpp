// The topology sink: how requests merge into a batch, when a batch is flushed, what one pass
// does with its steps' outcomes (event, log, nothing), and the worker it runs on. The walk and
// the persistence are stand-ins here: the sink's own behaviour is what is under test.
#include "context_engine/topology/sink.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"

namespace kestrune::context_engine::topology {
namespace topology_sink_test {

using namespace std::chrono_literals;
using services::changes::TopologyReceiver;
using services::changes::TopologySender;
using kestrune::testing::eventually;
// Short names for the request tables below. Those tables expect scheduled to outrank watcher,
// apply to outrank scheduled, and manual to hold against a later watcher.
constexpr auto W = TopologyTrigger::Watcher;
constexpr auto A = TopologyTrigger::Apply;
constexpr auto M = TopologyTrigger::Manual;
constexpr auto S = TopologyTrigger::Scheduled;

// The changed file is the same in every request, so tests tell requests apart by project and
// trigger only.
TopologyDeriveRequest request(const std::string& project, TopologyTrigger trigger) {
    return {project, {{"src/a.ts", 1}}, trigger};
}

// A missing field and a field of another type both give an empty string, so a comparison with
// expected text fails cleanly instead of throwing from std::get.
std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value) : "";
}

TEST(TopologySinkMerge, StrongerTriggerWinsAndProjectsKeepFirstArrivalOrder) {
    const struct {
        const char* name;
        std::vector<TopologyDeriveRequest> requests;
        PendingList expected;
    } cases[] = {
        {"three watchers then manual", {request("a", W), request("a", W), request("a", W), request("a", M)}, {{"a", M}}},
        {"manual then watcher stays manual", {request("a", M), request("a", W)}, {{"a", M}}},
        {"apply then scheduled stays apply", {request("a", A), request("a", S)}, {{"a", A}}},
        {"scheduled then apply", {request("a", S), request("a", A)}, {{"a", A}}},
        {"watcher then scheduled", {request("a", W), request("a", S)}, {{"a", S}}},
        {"A, B, A", {request("a", W), request("b", S), request("a", A)}, {{"a", A}, {"b", S}}},
        {"ids compare exactly", {request("a", W), request("A", W), request("a ", W)}, {{"a", W}, {"A", W}, {"a ", W}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingList pending;
        // Requests are folded into one list in turn. For A, B, A the third call finds "a" at the
        // front and raises it from watcher to apply in place, so "b" stays second. Comparing whole
        // lists checks order as well as triggers.
        for (const auto& r : c.requests) merge_derive_request(pending, r);
        EXPECT_EQ(pending, c.expected);
    }
}

TEST(TopologySinkMerge, MergeIsLoggedWithTheTriggerTheEntryNowHolds) {
    logging::Capture capture;
    PendingList pending;
    merge_derive_request(pending, request("p", M));
    // The first request for a project creates its entry. Nothing was merged yet, so nothing may be
    // logged.
    EXPECT_TRUE(capture.find("topology derive request merged into pending").empty());
    merge_derive_request(pending, request("p", W));
    const auto merged = capture.find("topology derive request merged into pending");
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].level, logging::Level::Debug);
    EXPECT_EQ(text_field(merged[0], "project_id"), "p");
    // The request that came in last was a watcher, yet the line says manual: it reports the
    // trigger kept in the entry, not the one that just arrived.
    EXPECT_EQ(text_field(merged[0], "trigger"), "manual");
}

// Stand-in steps that record what the pass handed them and answer what the test chose.
struct FakePass {
    // Guards the two recording vectors, because in the loop tests the steps run on the sink's
    // thread while the test polls passes().
    std::mutex mutex;
    std::vector<PendingDerive> persisted;
    std::vector<std::optional<std::string>> walked_paths;
    Result<std::optional<std::string>> repo_path = std::optional<std::string>("/repo");
    // Success by default. It carries only a possible error, since a walk that succeeds here always
    // hands back an empty output.
    Result<void> walk_result;
    // This default counts as a change, so a pass with a subscriber sends an event. Its 3, 2, 1 and
    // 1 come back as the upserted and deleted counts in the serialized event.
    Result<PersistOutcome> persist_result = PersistOutcome{"run-1", {}, 3, 2, 1, 1, 2, 1, 3};
    // Dereferenced by the walk only when walk_checks_lock_free is set, so it must be filled in
    // before such a pass.
    std::shared_ptr<db::DbMutex> db;
    bool walk_checks_lock_free = false;
    std::atomic<bool> lock_was_free{false};

    // The steps capture this object by pointer, so it must outlive every pass that uses them.
    // Results are read when a step is called, which means a test may still change them after
    // taking the steps. The last step is null, so no edges are derived unless a test assigns
    // derive_edges.
    TopologyPassSteps steps() {
        return {
            [this](db::Connection&, const std::string&) { return repo_path; },
            [this](const ExtractorRegistry&, const std::optional<std::string>& path,
                   const std::string&) -> Result<WalkOutput> {
                {
                    // The lock covers only the recording. It is released before the lock check
                    // below, which may wait for a long time.
                    std::lock_guard lock(mutex);
                    walked_paths.push_back(path);
                }
                if (walk_checks_lock_free) {
                    // Another thread must be able to take the database lock while the walk runs.
                    auto other = std::async(std::launch::async, [this] { return db::lock_db(*db, "test::walk").has_value(); });
                    // If the pass held the database lock, the other thread would stay blocked and
                    // the wait would time out, leaving the flag false. get() is reached only once
                    // the future is ready, and it tells whether taking the lock succeeded.
                    lock_was_free = other.wait_for(60s) == std::future_status::ready && other.get();
                }
                // The error is returned after the path was recorded, so a failed walk still
                // appears in walked_paths.
                if (!walk_result) return fail(walk_result.error());
                return WalkOutput{};
            },
            [this](const PassDatabase&, const ExtractorRegistry&, const std::string& project_id, TopologyTrigger trigger,
                   const WalkOutput&) -> Result<PersistOutcome> {
                std::lock_guard lock(mutex);
                // Recorded before the result is returned, so a persistence step that fails still
                // counts as one that was reached.
                persisted.push_back({project_id, trigger});
                return persist_result;
            },
            nullptr,
        };
    }
    // Returns a copy made under the lock, so a caller can compare or index it while the sink goes
    // on recording.
    std::vector<PendingDerive> passes() {
        std::lock_guard lock(mutex);
        return persisted;
    }
};

// Runs single passes on the test's own thread. When run() returns the pass is over, so logs,
// events and recorded steps can be checked without waiting.
class TopologySinkPass : public ::testing::Test {
protected:
    TopologySinkPass() { fake_.db = db_; }
    void run(TopologyTrigger trigger = M) {
        run_once(registry_, *db_, events_, "P", trigger, fake_.steps());
    }

    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    TopologyEventSender events_ = core::make_broadcast<TopologyEvent>(kTopologyEventCapacity);
    ExtractorRegistry registry_;
    FakePass fake_;
};

TEST_F(TopologySinkPass, ChangedTopologyIsBroadcastAfterAWalkThatHoldsNoLock) {
    // Subscribing has to come before the pass, because a pass that finds no subscriber skips its
    // event.
    auto subscriber = events_.subscribe();
    fake_.walk_checks_lock_free = true;
    run(TopologyTrigger::Apply);
    EXPECT_TRUE(fake_.lock_was_free.load());
    ASSERT_EQ(fake_.walked_paths.size(), 1u);
    EXPECT_EQ(fake_.walked_paths[0], std::optional<std::string>("/repo"));
    EXPECT_EQ(fake_.passes(), (std::vector<PendingDerive>{{"P", TopologyTrigger::Apply}}));

    // A deadline of now means no waiting: the event must already be there when the pass has
    // returned.
    auto received = subscriber.receive_until(std::chrono::steady_clock::now());
    ASSERT_TRUE(std::holds_alternative<TopologyEvent>(received));
    EXPECT_EQ(serialize_topology_event(std::get<TopologyEvent>(received)),
              R"({"project_id":"P","run_id":"run-1","nodes_upserted":3,"edges_upserted":2,"nodes_deleted":1,"edges_deleted":1})");
}

TEST_F(TopologySinkPass, OnlyNodeOrEdgeChangesCountAsAChange) {
    const struct {
        std::int64_t nodes_changed, edges_changed;
        bool sent;
    } cases[] = {{0, 0, false}, {1, 0, true}, {0, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nodes_changed << "/" << c.edges_changed);
        // Subscribed anew for each case, so an event from an earlier case cannot be taken for this
        // one's.
        auto subscriber = events_.subscribe();
        PersistOutcome outcome;
        outcome.run_id = "run-x";
        outcome.nodes_upserted = 5;  // upserts of unchanged rows are no change
        outcome.nodes_changed = c.nodes_changed;
        outcome.edges_changed = c.edges_changed;
        fake_.persist_result = outcome;
        logging::Capture capture;
        run();
        const bool got = std::holds_alternative<TopologyEvent>(subscriber.receive_until(std::chrono::steady_clock::now()));
        EXPECT_EQ(got, c.sent);
        const auto unchanged = capture.find("topology unchanged; no delta sent");
        // A pass either sends an event or logs that nothing changed, never both. The ASSERT also
        // protects the reads of the first log line below.
        ASSERT_EQ(unchanged.size(), c.sent ? 0u : 1u);
        if (!c.sent) {
            EXPECT_EQ(text_field(unchanged[0], "project_id"), "P");
            EXPECT_EQ(text_field(unchanged[0], "run_id"), "run-x");
        }
    }
}

TEST_F(TopologySinkPass, NoSubscriberMeansNoSendAttempt) {
    logging::Capture capture;
    run();
    EXPECT_EQ(capture.find("topology event skipped (no subscribers)").size(), 1u);
    EXPECT_TRUE(capture.find("topology event send failed").empty());
}

TEST_F(TopologySinkPass, FailedStepEndsThePassWithOneLineAndNoEvent) {
    {
        // The guard lives only in this block, so the database lock is free again before the first
        // pass needs it.
        auto guard = db::lock_db(*db_, "test::setup");
        // The project exists here, so a failing step is a genuine error. The test for a deleted
        // project further down leaves this row out.
        ASSERT_TRUE((*guard)->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"));
    }
    const struct {
        const char* name;
        bool repo_fails, walk_fails, persist_fails;
        // Expected calls of the persistence step. A failing repository path or walk ends the pass
        // before it, hence 0; a failing persistence step was itself called, hence 1.
        std::size_t persisted;
    } cases[] = {
        {"repository path", true, false, false, 0},
        {"walk", false, true, false, 0},
        {"persistence", false, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePass fake;
        fake.db = db_;
        if (c.repo_fails) fake.repo_path = fail(AppError::other("repo read failed"));
        if (c.walk_fails) fake.walk_result = fail(AppError::other("repo folder missing"));
        if (c.persist_fails) fake.persist_result = fail(AppError::other("disk full"));
        auto subscriber = events_.subscribe();
        logging::Capture capture;
        run_once(registry_, *db_, events_, "P", M, fake.steps());
        const auto failed = capture.find("topology derive_full failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, logging::Level::Error);
        EXPECT_EQ(text_field(failed[0], "project_id"), "P");
        EXPECT_FALSE(text_field(failed[0], "error").empty());
        EXPECT_EQ(fake.passes().size(), c.persisted);
        EXPECT_FALSE(std::holds_alternative<TopologyEvent>(subscriber.receive_until(std::chrono::steady_clock::now())));
    }
}

// A pass queued before its project was deleted fails on the missing rows: no fault of the program.
TEST_F(TopologySinkPass, APassForAProjectDeletedMeanwhileIsDroppedWithoutAnError) {
    // No row for P is inserted in this test, so the constraint failure meets a project that really
    // is absent from the database.
    fake_.repo_path = fail(AppError::other("FOREIGN KEY constraint failed"));
    logging::Capture capture;
    run();
    EXPECT_TRUE(capture.find("topology derive_full failed").empty());
    const auto dropped = capture.find("topology work dropped: the project was deleted meanwhile");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, logging::Level::Debug);
    EXPECT_EQ(text_field(dropped[0], "project_id"), "P");
}

TEST_F(TopologySinkPass, PoisonedLockSkipsThePass) {
    kestrune::testing::poison_db_lock(*db_);
    logging::Capture capture;
    run();
    const auto poisoned = capture.find("topology sink: db lock poisoned");
    ASSERT_EQ(poisoned.size(), 1u);
    EXPECT_EQ(text_field(poisoned[0], "error"), "db lock poisoned: poisoned lock: another task failed inside");
    // Reading the repository path needs the database, so a poisoned lock ends the pass before the
    // walk is reached.
    EXPECT_TRUE(fake_.walked_paths.empty());
}

TEST_F(TopologySinkPass, EveryStoredPassDerivesEdgesEvenWhenTheTopologyIsUnchanged) {
    {
        auto guard = db::lock_db(*db_, "test::setup");
        ASSERT_TRUE((*guard)->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"));
    }
    // Each call takes the lock and releases it on return, so counting before and after a pass
    // cannot block the pass itself.
    const auto derive_runs = [&] {
        auto guard = db::lock_db(*db_, "test::count");
        return std::get<std::int64_t>(**(*guard)->query_value("SELECT count(*) FROM edge_derive_run"));
    };
    const struct {
        const char* name;
        bool persist_fails;
        std::int64_t runs;
    } cases[] = {{"unchanged topology", false, 1}, {"failed persistence", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePass fake;
        fake.db = db_;
        PersistOutcome unchanged;
        unchanged.run_id = "run-u";
        fake.persist_result = unchanged;
        // Overwrites the outcome set just above, so it has to come second.
        if (c.persist_fails) fake.persist_result = fail(AppError::other("disk full"));
        auto steps = fake.steps();
        steps.derive_edges = real_pass_steps().derive_edges;
        const auto before = derive_runs();
        logging::Capture capture;
        run_once(registry_, *db_, events_, "P", TopologyTrigger::Scheduled, steps);
        // The table is not cleared between cases, so the difference is compared. The first case
        // leaves one row behind, and the second must then add none.
        EXPECT_EQ(derive_runs() - before, c.runs);
        EXPECT_EQ(capture.find("edge derive complete").size(), static_cast<std::size_t>(c.runs));
        EXPECT_TRUE(capture.find("edge derive: read connection unavailable; planning under the db lock").empty())
            << "the pass hands the step its database file";
    }
}

// The loop, run on a thread of the test with stand-in steps.
class TopologySinkLoop : public ::testing::Test {
protected:
    TopologySinkLoop() { fake_.db = config_.db; }

    TopologySinkConfig config(std::chrono::milliseconds quiet, std::chrono::milliseconds cap) {
        TopologySinkConfig c;
        c.db = config_.db;
        c.events = config_.events;
        c.steps = fake_.steps();
        // The first value is how long requests must pause before a batch is flushed; the second
        // limits how long a batch may stay open when they never pause.
        c.timing = {quiet, cap};
        c.registry = [] { return ExtractorRegistry{}; };
        return c;
    }

    TopologySinkConfig config_{kestrune::testing::shared_migrated_main_db(),
                               core::make_broadcast<TopologyEvent>(kTopologyEventCapacity)};
    FakePass fake_;
};

TEST_F(TopologySinkLoop, QueuedRequestsFormOneBatchAndClosingFlushesIt) {
    auto ends = core::make_channel<TopologyDeriveRequest>(services::changes::kTopologyChannelCapacity);
    TopologySender sender = std::move(ends.first);
    TopologyReceiver receiver = std::move(ends.second);
    // Five requests for three projects are all queued before the loop starts. "a" arrives first as
    // a watcher and ends as manual, keeping its place ahead of "b" and "c".
    for (const auto& r : {request("a", W), request("b", W), request("a", W), request("c", S), request("a", M)}) {
        ASSERT_EQ(sender.try_send(r), core::TrySend::Sent);
    }
    {
        // Moving the sender into a local destroys it at the end of the block, which closes the
        // channel. Requests already queued can still be received.
        auto gone = std::move(sender);
    }
    logging::Capture capture;
    // A quiet period no test waits out: only the channel's end can flush this batch.
    run_topology_sink(config(1h, 2h), std::move(receiver), {});
    EXPECT_EQ(fake_.passes(), (std::vector<PendingDerive>{{"a", M}, {"b", W}, {"c", S}}));
    const auto flushing = capture.find("topology sink channel closed during debounce; flushing");
    ASSERT_EQ(flushing.size(), 1u);
    // Pending counts merged entries, so it is 3 projects and not 5 requests.
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(flushing[0], "pending")), 3u);
    EXPECT_TRUE(capture.find("topology sink channel closed; exiting").empty());
}

TEST_F(TopologySinkLoop, ClosingWhileIdleEndsWithoutAPass) {
    auto ends = core::make_channel<TopologyDeriveRequest>(4);
    TopologySender sender = std::move(ends.first);
    TopologyReceiver receiver = std::move(ends.second);
    {
        auto gone = std::move(sender);
    }
    logging::Capture capture;
    // The empty stop token can never ask for a stop, so this call returns only because the channel
    // is closed. A loop that missed the closing would hang the test here.
    run_topology_sink(config(10ms, 100ms), std::move(receiver), {});
    EXPECT_TRUE(fake_.passes().empty());
    EXPECT_EQ(capture.find("topology sink channel closed; exiting").size(), 1u);
}

TEST_F(TopologySinkLoop, QuietPeriodFlushesAndALaterRequestStartsTheNextBatch) {
    auto ends = core::make_channel<TopologyDeriveRequest>(4);
    TopologySender sender = std::move(ends.first);
    TopologyReceiver receiver = std::move(ends.second);
    // The lambda owns the receiver and moves it on, which is why it is mutable. The thread is
    // declared last, so it is destroyed first: it is asked to stop and joined while the sender and
    // the fixture still exist.
    std::jthread sink([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
        run_topology_sink(config(20ms, 1h), std::move(receiver), stop);
    });
    ASSERT_EQ(sender.try_send(request("a", W)), core::TrySend::Sent);
    // The first batch has to be finished before the next request is sent. Otherwise both could
    // merge into one manual entry and a second pass would never come.
    ASSERT_TRUE(eventually([&] { return fake_.passes().size() == 1; }, 60s));
    ASSERT_EQ(sender.try_send(request("a", M)), core::TrySend::Sent);
    ASSERT_TRUE(eventually([&] { return fake_.passes().size() == 2; }, 60s));
    EXPECT_EQ(fake_.passes(), (std::vector<PendingDerive>{{"a", W}, {"a", M}}));
}

TEST_F(TopologySinkLoop, SteadyRequestsAreFlushedByTheBatchCap) {
    auto ends = core::make_channel<TopologyDeriveRequest>(256);
    TopologySender sender = std::move(ends.first);
    TopologyReceiver receiver = std::move(ends.second);
    std::jthread sink([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
        // The quiet period never passes while requests keep coming; only the cap can flush.
        run_topology_sink(config(1h, 100ms), std::move(receiver), stop);
    });
    // Declared after the sink thread, so on leaving the test the feeder is stopped and joined
    // first, while the sender it uses is still alive.
    std::jthread feeder([&](std::stop_token stop) {
        while (!stop.stop_requested() && fake_.passes().empty()) {
            // The result is ignored on purpose: if the channel is full, this round is lost and the
            // next one follows 5 ms later.
            sender.try_send(request("a", W));
            std::this_thread::sleep_for(5ms);  // the feeder's pace
        }
    });
    ASSERT_TRUE(eventually([&] { return !fake_.passes().empty(); }, 60s));
    // However many requests arrived within the cap, they merged into one entry. Only the first
    // pass is compared, since another batch may follow before the feeder notices.
    EXPECT_EQ(fake_.passes()[0], (PendingDerive{"a", W}));
}

TEST_F(TopologySinkLoop, RunsOnANamedWorkerThatTheTeardownStops) {
    core::WorkerSet workers;
    auto ends = core::make_channel<TopologyDeriveRequest>(4);
    TopologySender sender = std::move(ends.first);
    TopologyReceiver receiver = std::move(ends.second);
    auto started = start_topology_sink(workers, config(10ms, 1h), std::move(receiver));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(workers.names(), std::vector<std::string>{"kestrune-topology"});
    ASSERT_EQ(sender.try_send(request("p", M)), core::TrySend::Sent);
    // Waiting for the pass proves that the worker took the request; a stop sent too early could
    // overtake it.
    ASSERT_TRUE(eventually([&] { return fake_.passes().size() == 1; }, 60s));
    const auto report = workers.stop_all(60s);
    EXPECT_EQ(report.stopped, std::vector<std::string>{"kestrune-topology"});
    // The sink's receiver went with it: producers now see a closed channel.
    EXPECT_TRUE(eventually([&] { return sender.try_send(request("p", W)) == core::TrySend::Closed; }, 60s));
}

}  // namespace topology_sink_test
}  // namespace kestrune::context_engine::topology
