// The hook recorder's per-project admission window.
#include "services/hooks/hook_admission.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kestrune::services::hooks {
namespace {

using namespace std::chrono_literals;

TEST(HookAdmissionTest, FiftyPerProjectPerSecondThenAdmittedAgain) {
    HookAdmission admission;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(admission.admit("p1", t0 + std::chrono::milliseconds(i))) << i;
    EXPECT_FALSE(admission.admit("p1", t0 + 999ms));
    // Another project has a window of its own.
    EXPECT_TRUE(admission.admit("p2", t0 + 999ms));
    // Once a whole second has passed since the window began, the project is admitted again.
    EXPECT_TRUE(admission.admit("p1", t0 + 1s));
    for (int i = 1; i < 50; ++i) EXPECT_TRUE(admission.admit("p1", t0 + 1s));
    EXPECT_FALSE(admission.admit("p1", t0 + 1500ms));
}

TEST(HookAdmissionTest, ManyProjectsPruneOnlyWindowsOlderThanASecond) {
    HookAdmission admission;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(admission.admit("busy", t0 + 900ms));
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(admission.admit("old-" + std::to_string(i), t0));
    // 257 keys: the next lookup prunes the stale ones but keeps the still-open window of "busy".
    EXPECT_TRUE(admission.admit("new", t0 + 1500ms));
    EXPECT_FALSE(admission.admit("busy", t0 + 1500ms));
    EXPECT_EQ(admission.tracked_projects(), 2u);
}

}  // namespace
}  // namespace kestrune::services::hooks
