// The shared operations of the supervision: which status updates a generation may still make,
// the restart history's window and limit, and the wait a retire cuts short.
#include "sidecar/supervision.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sidecar/monitor.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/stop.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::sidecar {
namespace {

// Leaves a mutex poisoned for the tests below. The exception has to escape while the guard is
// still held, so that the guard is destroyed during unwinding. The catch then swallows it, so the
// calling test goes on with a poisoned but released lock. The guarded value itself is not touched.
template <typename T>
void poison(core::PoisonMutex<T>& mutex) {
    try {
        auto held = mutex.lock();
        throw std::runtime_error("a holder failed half-way");
    } catch (const std::runtime_error&) {
    }
}

TEST(SidecarStatusUpdates, OnlyTheCurrentGenerationAndChildMayReport) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for("/bin/true"));
    const auto handles = fixture.handles();

    // Every accepted update is sent, also when nothing changed.
    EXPECT_TRUE(set_status_if_current(handles, 0, SidecarStatus::starting(), std::nullopt, 2, false));
    EXPECT_TRUE(set_status_if_current(handles, 0, SidecarStatus::starting(), std::nullopt, 2, false));
    // The child-conditional update needs the current epoch too.
    EXPECT_FALSE(set_status_if_current_child(handles, 0, 1, SidecarStatus::running(), std::nullopt, 0));
    // No child has been stored yet, so epoch 0 is the current one, and epoch 1 above was refused
    // for that alone. The status keeps its own lower-case reason, while the capitalised text is
    // the message that goes out in the payload.
    EXPECT_TRUE(set_status_if_current_child(handles, 0, 0, SidecarStatus::failed("health check timed out"),
                                            std::string("Health check timed out"), 0));
    EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::failed("health check timed out"));

    // A retire moves the generation on: generation 0 may say nothing any more.
    ASSERT_TRUE(retire_and_kill_sidecar(manager));
    EXPECT_EQ(manager.generation->load(), 1u);
    EXPECT_FALSE(set_status_if_current(handles, 0, SidecarStatus::running(), std::nullopt, 0, false));
    EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::stopped());

    // Three accepted updates and the retire's own "stopped" make four payloads. The two refused
    // updates must leave no trace here, so the comparison covers the whole list and its order.
    EXPECT_EQ(fixture.statuses(), (std::vector<nlohmann::json>{
                                      SidecarFixture::payload("starting", nullptr, 2, false),
                                      SidecarFixture::payload("starting", nullptr, 2, false),
                                      SidecarFixture::payload("failed", "Health check timed out", 0, false),
                                      SidecarFixture::payload("stopped", nullptr, 0, false),
                                  }));
}

TEST(SidecarStatusUpdates, PayloadKeepsItsKeyOrder) {
    // The text is compared as it stands, because parsing it into nlohmann::json would sort the
    // keys and hide a changed order.
    EXPECT_EQ(sidecar_status_payload(SidecarStatus::starting(), std::nullopt, 3, true),
              R"({"status":"starting","message":null,"restart_count":3,"will_restart":true})");
    // The reason inside the status ("why") does not appear in the payload; the message argument
    // does, with its quotes escaped.
    EXPECT_EQ(sidecar_status_payload(SidecarStatus::failed("why"), std::string("Why \"now\""), 0, false),
              R"({"status":"failed","message":"Why \"now\"","restart_count":0,"will_restart":false})");
}

TEST(SidecarStatusUpdates, PoisonedLocksAreNeverActedOn) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for("/bin/true"));
    const auto handles = fixture.handles();
    poison(*manager.restarts);
    EXPECT_EQ(count_recent_restarts(*manager.restarts), 0u);
    poison(*manager.config);
    // The configuration stays readable after the poisoning, unlike the status below, which is then
    // reported as failed.
    EXPECT_EQ(snapshot_config(*manager.config).binary_name, "/bin/true");
    poison(*manager.status);
    EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::failed("status lock poisoned"));
    // Generation 0 is still current here, so the refusal comes from the poisoned lock and not from
    // a retired generation.
    EXPECT_FALSE(set_status_if_current(handles, 0, SidecarStatus::running(), std::nullopt, 0, false));
    EXPECT_TRUE(fixture.statuses().empty());
}

TEST(SidecarRestartHistory, WindowAndLimit) {
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> ages;  // negative: in the future
        bool allowed;
        std::size_t kept;  // instants left afterwards, the new one included
    };
    // The window is 60 s and the limit three. With ages 1 s, 2 s and 59.999 s all three still
    // count, so the restart is refused and not recorded: three stay. With 60 s, 1 s and 2 s the
    // first is dropped, two remain and the new one makes three.
    const Case cases[] = {
        {"empty", {}, true, 1},
        {"two recent", {1s, 59s}, true, 3},
        {"three recent", {1s, 2s, 59'999ms}, false, 3},
        {"one exactly a window old is dropped", {60s, 1s, 2s}, true, 3},
        {"old ones all dropped", {61s, 120s, 600s}, true, 1},
        {"a future instant counts as now", {-5s, 1s, 2s}, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RestartHistory history;
        // A negative age lands after now: -5 s becomes now + 5 s. The same now is handed to the
        // call below, so an age of exactly 60 s stays exactly on the edge however slowly the test
        // runs.
        for (const auto age : c.ages) history.times.push_back(now - age);
        EXPECT_EQ(try_record_restart(history, now), c.allowed);
        EXPECT_EQ(history.times.size(), c.kept);
    }

    core::PoisonMutex<RestartHistory> restarts;
    // The 61 s and 60 s entries are out of the window, the 30 s one and the future one count,
    // which gives 2. Counting leaves the old entries in place: the size is still 4 further down.
    restarts.lock_ignoring_poison()->times = {now - 61s, now - 60s, now - 30s, now + 5s};
    EXPECT_EQ(count_recent_restarts(restarts), 2u);
    std::atomic<std::uint64_t> generation{4};
    reset_restarts_if_current(restarts, generation, 3);
    EXPECT_EQ(restarts.lock_ignoring_poison()->times.size(), 4u) << "a retired generation cleared the history";
    reset_restarts_if_current(restarts, generation, 4);
    EXPECT_TRUE(restarts.lock_ignoring_poison()->times.empty());
}

TEST(SidecarWaits, ARetireEndsTheWaitAtOnce) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for("/bin/true"));
    const auto handles = fixture.handles();

    EXPECT_TRUE(sleep_unless_retired(handles, 0, 20ms)) << "an undisturbed wait reports its generation current";

    // Hands the waiting thread's kernel id to the test, which can then see that this very thread
    // has gone to sleep before it retires the generation.
    std::promise<pid_t> sleeper;
    // The future of std::async blocks in its destructor until the thread ends. Being declared
    // after the things the lambda captures by reference, it is destroyed first, so they outlive
    // the thread even when an assertion leaves the test early.
    auto waiting = std::async(std::launch::async, [&] {
        sleeper.set_value(testing::kernel_thread_id());
        const auto started = std::chrono::steady_clock::now();
        const bool current = sleep_unless_retired(handles, 0, 30s);
        return std::pair(current, std::chrono::steady_clock::now() - started);
    });
    ASSERT_TRUE(testing::eventually_waits(sleeper.get_future().get()));  // the retire comes during the wait
    const auto retired_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(retire_and_kill_sidecar(manager));
    const auto [current, waited] = waiting.get();
    EXPECT_FALSE(current);
    // Far under the 30 s asked for; loose enough for a loaded machine's scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - retired_at, 1s) << "the wait outlived the retire";
    EXPECT_LT(waited, 5s);

    // A generation retired before the wait begins returns at once.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleep_unless_retired(handles, 0, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // So does a stop request (the program exiting).
    std::stop_source exiting;
    exiting.request_stop();
    // Generation 1 is the current one after the retire, so the stop token alone can end this wait.
    EXPECT_FALSE(sleep_unless_retired(handles, 1, 30s, exiting.get_token()));
}

TEST(SidecarAdoption, AChildSpawnedForARetiredGenerationIsKilled) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for("/bin/true"));
    const auto handles = fixture.handles();
    logging::Capture capture;

    auto first = platform::spawn_child({fixture.stub(), {}});
    ASSERT_TRUE(first) << first.error();
    auto stored = store_child_unless_superseded(handles, 0, std::move(first->child));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->epoch, 1u);
    EXPECT_EQ(manager.child_epoch->load(), 1u);

    ASSERT_TRUE(retire_and_kill_sidecar(manager));
    auto late = platform::spawn_child({fixture.stub(), {}});
    ASSERT_TRUE(late) << late.error();
    // Noted before the child is moved away, since the checks below still need the pid.
    const pid_t late_pid = late->child.pid();
    EXPECT_FALSE(store_child_unless_superseded(handles, 0, std::move(late->child)));
    EXPECT_TRUE(testing::eventually([&] { return platform::process_gone(late_pid); }));
    const auto superseded = capture.find("sidecar spawn superseded by stop/restart; killing fresh child");
    ASSERT_EQ(superseded.size(), 1u);
    EXPECT_EQ(text_field(superseded[0], "pid"), std::to_string(late_pid));
    // The refused child takes no epoch: the count stays at the 1 that the first child got. The
    // slot is empty because the retire had already taken that first child out.
    EXPECT_EQ(manager.child_epoch->load(), 1u);
    EXPECT_FALSE(manager.child->lock_ignoring_poison()->has_value());
}

}  // namespace
}  // namespace kestrune::sidecar
