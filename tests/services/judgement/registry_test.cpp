// The judgement worker's registry and the worker itself: who a wake reaches, how a second worker
// of the same database replaces the first, how wakes coalesce into drains, and that a drain always
// lets the policy decide waiting receipts while the canary step runs only after a full pass.
#include "services/judgement/registry.hpp"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "judgement_fixture.hpp"
#include "services/judgement/worker.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::judgement::registry_test {
namespace {

using judgement_fixture::JudgementTest;

TEST(ZerkRegistryTest, WakesReachOnlyARegisteredLiveWorkerOfAFileDatabase) {
    kestrune::testing::TempFolder folder("zerk-registry");
    const auto file = folder / "kestrune.db";
    auto connection = db::Connection::open(file);
    ASSERT_TRUE(connection);
    auto memory = db::Connection::open(":memory:");
    ASSERT_TRUE(memory);
    EXPECT_FALSE(wake_zerk_worker(*memory));
    EXPECT_FALSE(wake_zerk_worker(*connection));  // nobody registered yet

    auto context = std::make_shared<const JudgementContext>();
    auto [first_sender, first] = core::make_unbounded_channel<ZerkWake>();
    register_zerk_worker(*canonical_zerk_db_path(file), std::move(first_sender), context);
    EXPECT_TRUE(wake_zerk_worker(*connection));
    EXPECT_TRUE(first.try_receive());

    // Another spelling of the same file replaces the entry and disconnects the first channel.
    std::filesystem::create_directory(folder / "sub");
    auto [second_sender, second] = core::make_unbounded_channel<ZerkWake>();
    register_zerk_worker(*canonical_zerk_db_path(folder / "sub" / ".." / "kestrune.db"), std::move(second_sender),
                         context);
    EXPECT_EQ(std::get<core::ReceiveEnd>(first.receive_until(std::chrono::steady_clock::now())),
              core::ReceiveEnd::Closed);
    EXPECT_TRUE(wake_zerk_worker(*connection));
    EXPECT_TRUE(second.try_receive());

    // A worker whose thread ended answers false; one whose program state is gone is pruned.
    { auto gone = std::move(second); }
    EXPECT_FALSE(wake_zerk_worker(*connection));
    context.reset();
    auto [third_sender, third] = core::make_unbounded_channel<ZerkWake>();
    register_zerk_worker(*canonical_zerk_db_path(file), std::move(third_sender), std::weak_ptr<const JudgementContext>());
    EXPECT_FALSE(wake_zerk_worker(*connection));
    EXPECT_FALSE(third.try_receive());
}

class ZerkWorkerTest : public JudgementTest {
protected:
    // Counts the drains by the canary step, which runs once per drain that is not stopped.
    void count_drains() {
        context_->check_canaries = [this](std::string_view, std::stop_token) {
            ++drains_;
            if (hold_first_) {
                hold_first_ = false;
                std::unique_lock lock(gate_mutex_);
                gate_.wait(lock, [this] { return open_; });
            }
        };
    }
    void open_gate() {
        std::lock_guard lock(gate_mutex_);
        open_ = true;
        gate_.notify_all();
    }

    std::atomic<int> drains_{0};
    bool hold_first_ = false;
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    bool open_ = false;
};

TEST_F(ZerkWorkerTest, DrainsOnceAtStartAndOnceMoreForAnyBurstOfWakesDuringADrain) {
    count_drains();
    hold_first_ = true;
    core::WorkerSet workers;
    start_zerk_worker(workers, context_, db_path_);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return drains_ == 1; }));
    auto connection = db::Connection::open(db_path_);
    ASSERT_TRUE(connection);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(wake_zerk_worker(*connection));
    open_gate();
    ASSERT_TRUE(kestrune::testing::eventually([&] { return drains_ == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a third drain, which must not come
    EXPECT_EQ(drains_, 2);
    const auto report = workers.stop_all(std::chrono::seconds(2));
    EXPECT_EQ(report.stopped, std::vector<std::string>{kZerkDrainThreadName});
}

TEST_F(ZerkWorkerTest, ASecondWorkerOfTheSameDatabaseEndsTheFirst) {
    count_drains();
    core::WorkerSet first_set;
    start_zerk_worker(first_set, context_, db_path_);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return drains_ == 1; }));
    core::WorkerSet second_set;
    start_zerk_worker(second_set, context_, folder_ / "." / "kestrune.db");
    ASSERT_TRUE(kestrune::testing::eventually([&] { return drains_ == 2; }));
    // The first thread ends on its own once its channel is gone; the teardown finds it finished.
    EXPECT_EQ(first_set.stop_all(std::chrono::seconds(2)).still_running, std::vector<std::string>{});
    second_set.stop_all(std::chrono::seconds(2));
}

TEST_F(ZerkWorkerTest, AnUnresolvableDatabasePathStartsNoWorker) {
    core::WorkerSet workers;
    start_zerk_worker(workers, context_, folder_ / "missing" / "kestrune.db");
    EXPECT_TRUE(workers.names().empty());
}

TEST_F(ZerkWorkerTest, AFailureEscapingADrainLeavesTheWorkerForTheNextWake) {
    std::atomic<int> calls{0};
    context_->check_canaries = [&](std::string_view, std::stop_token) {
        if (++calls == 1) throw std::runtime_error("boom");
    };
    core::WorkerSet workers;
    start_zerk_worker(workers, context_, db_path_);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return calls == 1; }));
    auto connection = db::Connection::open(db_path_);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return wake_zerk_worker(*connection) && calls >= 2; }));
    workers.stop_all(std::chrono::seconds(2));
}

}  // namespace
}  // namespace kestrune::services::judgement::registry_test
