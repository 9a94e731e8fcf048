#include "shell/single_instance.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/hand_over_listener.hpp"

namespace kestrune::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kId = "test.instance";

// What the primary heard from later starts.
struct Heard {
    std::mutex mutex;
    std::vector<std::vector<std::string>> launches;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return launches.size();
    }
    // The callback runs just after the acknowledgement; give it a moment.
    bool reaches(std::size_t n) {
        for (int i = 0; i < 200 && count() < n; ++i) std::this_thread::sleep_for(10ms);
        return count() == n;
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrune-instance-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::unique_ptr<SingleInstance> claim(std::vector<std::string> args, Heard* heard = nullptr) {
        auto claimed = SingleInstance::claim(dir_, kId, args, [heard](std::vector<std::string> a, std::string) {
            if (!heard) return;
            std::lock_guard lock(heard->mutex);
            heard->launches.push_back(std::move(a));
        });
        EXPECT_TRUE(claimed.has_value()) << (claimed ? "" : claimed.error().to_string());
        return claimed ? std::move(*claimed) : nullptr;
    }

    // A connection to the primary's socket; `bytes` are sent and the connection is kept open.
    int connect_and_send(std::string_view bytes) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir_ / fmt::format("{}-sic.sock", kId)).string();
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        return fd;
    }

    fs::path dir_;
};

// More silent connections than the listener keeps waiting: the oldest make room, and the later
// start is acknowledged (not refused or left to time out) with its arguments reaching the primary.
TEST_F(SingleInstanceTest, SilentConnectionsNeverHoldUpALaterStart) {
    Heard heard;
    auto primary = claim({"--headless"}, &heard);
    ASSERT_EQ(primary->role(), SingleInstance::Role::Primary);
    std::vector<int> silent;
    for (std::size_t i = 0; i < HandOverListener::kMaxClients + 8; ++i) silent.push_back(connect_and_send(""));

    auto later = claim({"--headless", "--bogus"});
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->role(), SingleInstance::Role::HandedOver);
    ASSERT_TRUE(heard.reaches(1));
    EXPECT_EQ(heard.launches[0], (std::vector<std::string>{"--headless", "--bogus"}));
    for (int fd : silent) ::close(fd);
}

// Only a whole line is a launch: a peer that leaves before its line ends launches nothing, and a
// line that is not a launch record launches with no arguments.
TEST_F(SingleInstanceTest, OnlyWholeLinesAreLaunches) {
    Heard heard;
    auto primary = claim({}, &heard);
    ::close(connect_and_send(""));
    ::close(connect_and_send(R"({"args":["--half"])"));
    const int garbage = connect_and_send("not json\n");
    char ack[8] = {};
    EXPECT_EQ(::recv(garbage, ack, sizeof ack, 0), 3) << "a line is acknowledged even when it is not a record";
    ::close(garbage);
    auto later = claim({"--last"});
    ASSERT_EQ(later->role(), SingleInstance::Role::HandedOver);
    ASSERT_TRUE(heard.reaches(2));
    EXPECT_TRUE(heard.launches[0].empty());
    EXPECT_EQ(heard.launches[1], std::vector<std::string>{"--last"});
}

TEST_F(SingleInstanceTest, HandOverIfRunningFindsACopyOnlyWhileOneHoldsTheLock) {
    auto nobody = hand_over_if_running(dir_, kId, {"--x"});
    ASSERT_TRUE(nobody.has_value());
    EXPECT_FALSE(*nobody);
    EXPECT_TRUE(fs::is_empty(dir_)) << "a start that only looks creates nothing";

    Heard heard;
    {
        auto primary = claim({}, &heard);
        auto running = hand_over_if_running(dir_, kId, {"--x"});
        ASSERT_TRUE(running.has_value()) << running.error().to_string();
        EXPECT_TRUE(*running);
        EXPECT_TRUE(heard.reaches(1));
    }
    auto ended = hand_over_if_running(dir_, kId, {"--x"});
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(*ended) << "the lock file stays, but nobody holds it";
    EXPECT_EQ(claim({})->role(), SingleInstance::Role::Primary) << "looking must not keep the lock";
}

}  // namespace
}  // namespace kestrune::shell
