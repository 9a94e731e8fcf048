/*
 * Checks how a boot's outcome reaches the pages that wait for it, together with the JSON of the
 * ready report, the refusal of steps after a quit, the text of boot errors and the wait for the
 * boot section. wait_for_boot blocks until publish_ready or publish_failed has been called on the
 * same gate, so tests that need it to block run it on another thread. The section tests lock the
 * gate's boot_section mutex directly and compare that with what wait_boot_section answers.
 */
#include "startup/boot_gate.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::startup {
namespace {

using namespace std::chrono_literals;

TEST(BootReportTest, WritesEveryFindingWithNullForAMissingBackup) {
    // An empty report still has its alerts key, while pages_kept and start_hook_calls are left
    // out. Whole strings are compared, so key order and spacing count too.
    EXPECT_EQ(boot_report_json(BootReady{}), R"({"alerts":[]})");
    const std::vector<HealthFinding> findings{
        {"registry.db", "integrity_check failed", std::nullopt},
        {"kestrune.db", "integrity check failed: disk I/O error", "/d/kestrune.backup-v41-1.db"},
    };
    EXPECT_EQ(boot_report_json(BootReady{findings, {}, {}}),
              R"({"alerts":[{"database":"registry.db","error":"integrity_check failed","backup_path":null},)"
              R"({"database":"kestrune.db","error":"integrity check failed: disk I/O error","backup_path":"/d/kestrune.backup-v41-1.db"}]})");
}

// The page reads which database kept its old pages and the room its conversion lacked.
TEST(BootReportTest, NamesADatabaseLeftUnconvertedForWantOfRoom) {
    EXPECT_EQ(boot_report_json(BootReady{{}, {{"kestrune.db", 612000000, 200000000}}, {}}),
              R"({"alerts":[],"pages_kept":[{"database":"kestrune.db","needed_bytes":612000000,"available_bytes":200000000}]})");
}

// What the start did with the hook calls it answered itself: said only when it did anything.
TEST(BootReportTest, SaysTheHookCallsTheStartTookQueuedAndRefused) {
    EXPECT_EQ(boot_report_json(BootReady{{}, {}, {.carried = 3, .queued = 20000, .refused = 7, .carried_refused = 2, .lost = 1}}),
              R"({"alerts":[],"start_hook_calls":{"carried":3,"queued":20000,"refused":7,"carried_refused":2,"lost":1}})");
}

// A failure the page must show: the boot thread learns when a page has been answered it.
TEST(BootGateTest, AFailureAnsweredToThePageIsNoted) {
    auto gate = new_boot_gate();
    gate->publish_failed("the disk is full");
    // This waiter starts before any page asks. Publishing the failure must not be enough to finish
    // it: only the wait_for_boot call below does that, and the 20 s limit bounds the wait.
    auto noted = std::async(std::launch::async, [&] { return gate->wait_failure_read(20s); });
    EXPECT_EQ(noted.wait_for(50ms), std::future_status::timeout) << "noted before any page asked";
    EXPECT_FALSE(wait_for_boot(*gate).has_value());
    EXPECT_TRUE(noted.get());
}

TEST(BootGateTest, WaitersBeforeAndAfterThePublishGetTheSameAnswer) {
    auto gate = new_boot_gate();
    auto first = std::async(std::launch::async, [&] { return wait_for_boot(*gate); });
    // Two waiters, because a publish that woke just one thread would leave one of the get() calls
    // below hanging.
    auto second = std::async(std::launch::async, [&] { return wait_for_boot(*gate); });
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout) << "answered before boot ended";
    gate->publish_ready(BootReady{{{"registry.db", "integrity_check failed", std::nullopt}}, {}, {}});
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    // A late reader is answered at once with the same report, however often it asks.
    EXPECT_EQ(wait_for_boot(*gate), a);
    EXPECT_EQ(wait_for_boot(*gate), a);
}

TEST(BootGateTest, AFailedBootIsAnsweredWithExactlyItsText) {
    auto gate = new_boot_gate();
    gate->publish_failed("kestrune.db: database corruption detected. Recovery should be attempted manually.");
    const auto answer = wait_for_boot(*gate);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "kestrune.db: database corruption detected. Recovery should be attempted manually.");
}

TEST(BootGateTest, AQuitRefusesTheNextStepWithOneInfoRecord) {
    auto gate = new_boot_gate();
    logging::Capture capture;
    EXPECT_TRUE(boot_step_allowed(*gate, 0).has_value());
    EXPECT_TRUE(capture.records().empty());

    // The same gate has just let step 0 through, so the flag has to be read on each call.
    gate->quit_requested = true;
    const auto refused = boot_step_allowed(*gate, 3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_quitting());
    EXPECT_EQ(refused.error().to_string(), "quitting");
    const auto records = capture.find("quit requested during boot; not starting this step");
    // Fatal on a mismatch, because the lines below index records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Info);
    EXPECT_EQ(records[0].target, "kestrune_lib::startup::boot_gate");
    const auto* step = logging::find_field(records[0], "step");
    ASSERT_NE(step, nullptr);
    // std::get throws if the field holds another type, so this checks that the step is logged as a
    // 64-bit unsigned number as well as its value.
    EXPECT_EQ(std::get<std::uint64_t>(*step), 3u);
}

TEST(BootErrorTest, AnAppErrorKeepsItsDisplayText) {
    // An IoError brings its own "I/O error: " prefix and an error made by other has none;
    // BootError must add nothing to either.
    EXPECT_EQ(BootError(AppError::other("listener bind failed")).to_string(), "listener bind failed");
    EXPECT_EQ(BootError(AppError(core::IoError::not_found("could not determine home directory"))).to_string(),
              "I/O error: could not determine home directory");
}

TEST(BootSectionTest, AFreeSectionIsTakenEvenWithZeroTimeout) {
    BootGate gate;
    // A zero timeout must still make one attempt on the mutex before giving up.
    EXPECT_TRUE(wait_boot_section(gate, 0ms));
    // Released again at once.
    EXPECT_TRUE(gate.boot_section.try_lock());
    // The gate is destroyed when the test ends, so the lock taken by try_lock is given back first.
    gate.boot_section.unlock();
}

TEST(BootSectionTest, ASectionHeldPastTheTimeoutIsGivenUpLateByAtMostOnePoll) {
    BootGate gate;
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard lock(gate.boot_section);
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the main thread could reach the mutex before the holder does and take the
    // section itself.
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_boot_section(gate, 100ms));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 1s);  // generous: a loaded machine may oversleep
    // The holder keeps the lock until this promise is set, so joining first would block forever.
    release.set_value();
    holder.join();
}

TEST(BootSectionTest, ASectionWhoseHolderFailedInsideCountsAsTaken) {
    BootGate gate;
    // The throw unwinds the lock_guard, which unlocks the mutex. The catch stays inside the thread
    // because an exception leaving a thread function ends the process, and the join makes sure the
    // holder is done before the zero-timeout attempt.
    std::thread([&] {
        try {
            std::lock_guard lock(gate.boot_section);
            throw std::runtime_error("boom inside the section");
        } catch (const std::exception&) {
        }
    }).join();
    EXPECT_TRUE(wait_boot_section(gate, 0ms));
}

}  // namespace
}  // namespace kestrune::startup
