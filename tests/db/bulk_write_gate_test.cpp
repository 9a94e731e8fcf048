#include "db/bulk_write_gate.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace kestrune::db::bulk_write_gate_test {
namespace {

// The checkpointer writes its copy back in steps only while no bulk writer is at work: one that
// waits at the gate, or passed it within the window, would pay for the slower write-back.
TEST(BulkWriteGate, AWriterIsAtWorkWhileItWaitsAtTheGateAndForAWindowAfterItPassed) {
    BulkWriteGate gate;
    EXPECT_FALSE(gate.writing());
    auto closed = std::make_optional<ClosedBulkWriteGate>(gate);
    EXPECT_FALSE(gate.writing());
    std::jthread writer([&] { gate.pass(std::chrono::hours(1)); });
    EXPECT_TRUE(kestrune::testing::eventually([&] { return gate.writing(); }));
    closed.reset();
    writer.join();
    EXPECT_TRUE(gate.writing());
    EXPECT_TRUE(kestrune::testing::eventually([&] { return !gate.writing(); }, 5 * kBulkWritingWindow));
}

}  // namespace
}  // namespace kestrune::db::bulk_write_gate_test
