// Entities-changed notices: merged per project within one window that opens at the first notice,
// delivered one event per project in first-seen order, never blocking or failing the writer.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "logging/log.hpp"
#include "support/eventually.hpp"
#include "support/kernel_wait.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::sync {
namespace {

using namespace std::chrono_literals;

// Follows entities-changed notices from the merge to the page. `EntitiesBatch` is tested alone
// first; the worker tests then send notices through the `EntityEvents` slot to a spawned worker,
// which gathers them for one window and hands each project's payload to the emitter of a
// `RecordingPage`. Events arrive on the worker's thread, so tests wait for a count before
// comparing. Window lengths are picked per test: short where the window should close, long where
// something else must end it.
TEST(EntitiesBatchTest, MergesPerProjectInFirstSeenOrder) {
    struct Case {
        const char* name;
        std::vector<EntitiesChanged> notices;
        std::vector<std::string> payloads;
    };
    const Case cases[] = {
        {"one project, union in first-mention order",
         {{"P", {"task"}}, {"P", {"phase", "task"}}},
         {R"({"project_id":"P","entities":["task","phase"]})"}},
        {"projects keep the order they were first named",
         {{"P", {"task"}}, {"Q", {"hook"}}, {"P", {"active_ticket"}}},
         {R"({"project_id":"P","entities":["task","active_ticket"]})", R"({"project_id":"Q","entities":["hook"]})"}},
        {"a name repeated within one notice",
         {{"P", {"task", "task"}}},
         {R"({"project_id":"P","entities":["task"]})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntitiesBatch batch;
        for (const auto& notice : c.notices) batch.merge(notice);
        std::vector<std::string> payloads;
        for (const auto& group : batch.groups()) payloads.push_back(entities_changed_payload(group));
        EXPECT_EQ(payloads, c.payloads);
    }
}

// A page that records the events it receives.
class RecordingPage {
public:
    // The returned function keeps a pointer to this page, which must stay alive for as long as a
    // worker may call it.
    EventEmitter emitter() {
        return [this](std::string_view event, std::string payload) {
            // The emitter runs on the worker's thread while the test reads `events()`, so both
            // take the mutex.
            std::lock_guard lock(mutex_);
            // Thrown before the event is stored: a notice naming "explode" fails and leaves no
            // trace in `events_`.
            if (payload.find("\"explode\"") != std::string::npos) throw std::runtime_error("emit failed");
            events_.push_back(std::string(event) + " " + payload);
        };
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits (bounded) until `n` events arrived.
    bool wait_for(std::size_t n) {
        // Returns as soon as at least `n` events are there, so a surplus has to be ruled out by
        // comparing the whole list afterwards.
        return testing::eventually([&] { return events().size() >= n; });
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class EntitiesWorkerTest : public ::testing::Test {
protected:
    // Stops the workers while `slot_` and `page_` still exist. Members are destroyed in reverse
    // order, so without this the page would go first, under a worker that may still emit to it.
    ~EntitiesWorkerTest() override { workers_.stop_all(2s); }
    void notify(std::string_view project, std::vector<std::string> names) { slot_.notify(project, names); }

    core::WorkerSet workers_;
    EntityEvents slot_;
    RecordingPage page_;
};

TEST_F(EntitiesWorkerTest, NoticesBeforeTheWorkerStartsAreDroppedSilently) {
    // Opened before the first notice, to show that a notice without any worker yet is dropped
    // without a log line. After a worker has stopped, the same call warns.
    logging::Capture capture;
    notify("P", {"task"});
    spawn_entities_changed_worker(workers_, slot_, page_.emitter(), 5ms);
    notify("P", {});  // nothing to say: nothing queued
    std::this_thread::sleep_for(50ms);  // ten windows' time for what must not come
    EXPECT_TRUE(page_.events().empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(EntitiesWorkerTest, OneEventPerProjectForAWindow) {
    // The window is wide enough for the three calls below to fall into it together.
    spawn_entities_changed_worker(workers_, slot_, page_.emitter(), 300ms);
    notify("P", {"task"});
    notify("Q", {"hook"});
    // P is already in the batch with "task", so only "phase" is added and P keeps its place before
    // Q.
    notify("P", {"phase", "task"});
    ASSERT_TRUE(page_.wait_for(2));
    std::this_thread::sleep_for(20ms);  // time for a third event, which must not come
    EXPECT_EQ(page_.events(), (std::vector<std::string>{
                                  R"(entities-changed {"project_id":"P","entities":["task","phase"]})",
                                  R"(entities-changed {"project_id":"Q","entities":["hook"]})",
                              }));
}

TEST_F(EntitiesWorkerTest, TheWindowIsNotExtendedByLaterNotices) {
    spawn_entities_changed_worker(workers_, slot_, page_.emitter(), 10ms);
    notify("P", {"task"});
    // Waiting here is what puts "phase" into a second window; sent at once, it could be merged
    // into the first event.
    ASSERT_TRUE(page_.wait_for(1));  // the first window is closed and told
    notify("P", {"phase"});
    ASSERT_TRUE(page_.wait_for(2));
    EXPECT_EQ(page_.events(), (std::vector<std::string>{
                                  R"(entities-changed {"project_id":"P","entities":["task"]})",
                                  R"(entities-changed {"project_id":"P","entities":["phase"]})",
                              }));
}

TEST_F(EntitiesWorkerTest, AFailingEmitIsLoggedAndTheRestOfTheBatchDelivered) {
    spawn_entities_changed_worker(workers_, slot_, page_.emitter(), 200ms);
    logging::Capture capture;
    // P is named first, so its failing emit comes before Q's. Once Q's event has arrived, P's
    // attempt is over and the warning can be looked up without another wait.
    notify("P", {"explode"});
    notify("Q", {"task"});
    ASSERT_TRUE(page_.wait_for(1));
    EXPECT_EQ(page_.events(), (std::vector<std::string>{R"(entities-changed {"project_id":"Q","entities":["task"]})"}));
    const auto warned = capture.find("entities-changed emitter panicked; event dropped");
    ASSERT_EQ(warned.size(), 1u);
    // The warning names the project whose event was lost.
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warned[0], "project_id")), "P");
}

TEST_F(EntitiesWorkerTest, StoppingDeliversTheOpenWindowThenNoticesAreDroppedWithAWarning) {
    // Ten seconds is far beyond the two allowed for stopping, so the event seen after `stop_all`
    // was delivered by the stop and not by the window's end.
    spawn_entities_changed_worker(workers_, slot_, page_.emitter(), 10s);
    notify("P", {"task"});
    // The worker holds the notice in its open window, asleep until the window's end.
    ASSERT_TRUE(testing::eventually_waits_with_deadline("kestrune-entity-events"));
    const auto report = workers_.stop_all(2s);
    EXPECT_EQ(report.stopped, (std::vector<std::string>{"kestrune-entity-events"}));
    EXPECT_EQ(page_.events(), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task"]})"}));
    // Opened after the stop, so the warning found comes from the late notice.
    logging::Capture capture;
    notify("P", {"task"});
    const auto warned = capture.find("entities-changed worker is gone; event dropped");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "kestrune_lib::services::sync::local_events");
}

TEST_F(EntitiesWorkerTest, ANewWorkerReplacesTheOldOneWhichDeliversItsWindowFirst) {
    RecordingPage second;
    spawn_entities_changed_worker(workers_, slot_, page_.emitter(), 10s);
    notify("P", {"task"});
    // The first worker must have taken the notice before it is replaced; otherwise the test would
    // not show that an open window is handed to the old page.
    ASSERT_TRUE(testing::eventually_waits_with_deadline("kestrune-entity-events"));
    spawn_entities_changed_worker(workers_, slot_, second.emitter(), 5ms);
    ASSERT_TRUE(page_.wait_for(1));
    // Sent after the replacement, so it belongs to the new worker, whose window is only 5 ms.
    notify("Q", {"phase"});
    ASSERT_TRUE(second.wait_for(1));
    // Still one event: the old page did not receive Q's notice as well.
    EXPECT_EQ(page_.events().size(), 1u);
    EXPECT_EQ(second.events(), (std::vector<std::string>{R"(entities-changed {"project_id":"Q","entities":["phase"]})"}));
}

}  // namespace
}  // namespace kestrune::sync
