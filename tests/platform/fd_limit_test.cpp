/*
 * Checks raise_open_file_limit against the real RLIMIT_NOFILE of the running process, comparing
 * the old, new and hard values it reports with what getrlimit says afterwards. Two tests change
 * the soft limit of the test process itself and rely on a guard to restore it. The third works in
 * a forked child and hands its verdict back as an exit status.
 */
#include "platform/fd_limit.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

rlimit current() {
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    return limit;
}

// Puts the soft limit back as it was when the test started.
class SoftLimitGuard {
public:
    // Reads the limits on construction, so the guard has to exist before the test changes them.
    SoftLimitGuard() : saved_(current()) {}
    ~SoftLimitGuard() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    const rlimit& saved() const { return saved_; }

private:
    rlimit saved_;
};

TEST(FdLimitTest, RaisesTheSoftLimitToTheHardOne) {
    SoftLimitGuard guard;
    const rlim_t hard = guard.saved().rlim_max;
    // The test lowers the soft limit to 64, so a finite hard limit of 64 or less would leave
    // nothing to raise.
    if (hard != RLIM_INFINITY && hard <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one below it";
    rlimit lowered{64, hard};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    auto raised = raise_open_file_limit();
    ASSERT_TRUE(raised) << raised.error().to_string();
    EXPECT_EQ(raised->old_soft, 64u);
    EXPECT_GT(raised->new_soft, 64u);
    const rlimit now = current();
    EXPECT_EQ(static_cast<std::uint64_t>(now.rlim_cur), raised->new_soft);
    EXPECT_EQ(now.rlim_max, hard);
    if (hard != RLIM_INFINITY) {
        EXPECT_EQ(raised->new_soft, static_cast<std::uint64_t>(hard));
        EXPECT_EQ(raised->hard, static_cast<std::uint64_t>(hard));
    }
}

TEST(FdLimitTest, SoftLimitAtTheHardOneStaysAsItIs) {
    SoftLimitGuard guard;
    // The first call brings the soft limit as high as it will go, so the second one has nothing
    // left to change.
    ASSERT_TRUE(raise_open_file_limit());
    const rlimit before = current();

    auto again = raise_open_file_limit();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->old_soft, again->new_soft);
    EXPECT_EQ(current().rlim_cur, before.rlim_cur);
}

// Lowering the hard limit cannot be undone without privilege, so it happens in a child process.
TEST(FdLimitTest, NeverGoesAboveALoweredHardLimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, or it would return into the test runner and
    // carry on as a second copy of it. Exit codes 2, 3 and 4 tell which step failed.
    if (child == 0) {
        rlimit low{32, 48};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
        auto raised = raise_open_file_limit();
        if (!raised || raised->old_soft != 32 || raised->new_soft != 48 || raised->hard != 48) ::_exit(3);
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        ::_exit(now.rlim_cur == 48 && now.rlim_max == 48 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this comes first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestrune::platform
