// One running copy per user: later starts hand over to it and end with code 0, whatever their
// arguments; a start that cannot hand over while the lock is held ends with an error instead of
// running beside the first copy.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

const std::string kHandOverMessage = "second app instance attempted to launch; revealing the existing window";

class SingleInstanceE2eTest : public ::testing::Test {
protected:
    fs::path lock_file() const { return home_.runtime_dir() / "dev.kestrune.desktop-sim.lock"; }
    fs::path socket_file() const { return home_.runtime_dir() / "dev.kestrune.desktop-sic.sock"; }
    std::size_t hand_overs() const { return home_.log_records_with_message(kHandOverMessage).size(); }

    // A connection to the running copy's hand-over socket that never says anything.
    int silent_connection() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socket_file().string();
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
        return fd;
    }

    ProgramHome home_;
};

TEST_F(SingleInstanceE2eTest, LaterStartsHandOverWhateverTheirArguments) {
    RunningProgram first(home_);
    ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    ASSERT_EQ(first.ipc("__shell/close_requested")->status, 200);

    const std::vector<std::vector<std::string>> launches = {
        {"--headless"},
        {"--headless", "--bogus"},
        {"--no-such-option", "extra"},
    };
    for (std::size_t i = 0; i < launches.size(); ++i) {
        RunningProgram later(home_, ProgramOptions::with_args(launches[i]));
        EXPECT_EQ(later.wait_exit(), 0) << later.stderr_text();
        EXPECT_EQ(later.stderr_text().find("Usage:"), std::string::npos) << later.stderr_text();
        ASSERT_TRUE(poll_until([&] { return hand_overs() == i + 1; }, 10s)) << "launch " << i;
    }
    const auto records = home_.log_records_with_message(kHandOverMessage);
    EXPECT_EQ(records[0]["target"], "kestrune::single_instance");
    EXPECT_EQ(records[0]["level"], "INFO");

    // The first copy still runs, owns the manifest, and revealed its window.
    auto health = first.get("/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(first.manifest_port(), first.port());
    auto state = first.ipc("__shell/window_state");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(nlohmann::json::parse(state->body)["visible"], true);
}

TEST_F(SingleInstanceE2eTest, HelpAndVersionAnswerWithoutHandingOver) {
    RunningProgram first(home_);
    ASSERT_TRUE(first.wait_serving()) << first.stderr_text();
    const std::pair<std::string, std::string> cases[] = {
        {"--help", "Usage: kestrune"},
        {"--version", "kestrune 1.0.8"},
    };
    for (const auto& [arg, printed] : cases) {
        RunningProgram later(home_, ProgramOptions::with_args({arg}));
        EXPECT_EQ(later.wait_exit(), 0) << arg;
        EXPECT_NE(later.stdout_text().find(printed), std::string::npos) << arg << ": " << later.stdout_text();
    }
    EXPECT_EQ(hand_overs(), 0u);
}

TEST_F(SingleInstanceE2eTest, SilentConnectionsDoNotKeepALaterStartFromHandingOver) {
    RunningProgram first(home_);
    ASSERT_TRUE(first.wait_serving()) << first.stderr_text();
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(silent_connection());

    RunningProgram later(home_);
    EXPECT_EQ(later.wait_exit(), 0) << later.stderr_text();
    EXPECT_TRUE(poll_until([&] { return hand_overs() == 1; }, 10s));
    EXPECT_EQ(first.manifest_port(), first.port()) << "a second server took the manifest";
    for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceE2eTest, AHeldLockWithoutAListenerEndsAStartWithAClearError) {
    // Stands for a copy that hangs before it listens: the lock is held, nothing answers.
    const int lock = ::open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    // Started side by side: each waits out the hand-over time (shortened here) before it gives up.
    ProgramOptions plain_options = ProgramOptions::with_env({{"KESTRUNE_HANDOVER_WAIT_MS", "500"}});
    ProgramOptions bogus_options = plain_options;
    bogus_options.args = {"--bogus"};
    RunningProgram plain(home_, plain_options);
    RunningProgram bogus(home_, bogus_options);
    for (RunningProgram* later : {&plain, &bogus}) {
        const auto code = later->wait_exit();
        ASSERT_TRUE(code.has_value()) << "still running beside the lock holder";
        EXPECT_EQ(*code, 1);
        const std::string err = later->stderr_text();
        EXPECT_NE(err.find("Error: "), std::string::npos) << err;
        EXPECT_NE(err.find("already running"), std::string::npos) << err;
        EXPECT_NE(err.find(lock_file().string()), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists(home_.manifest()));
    ::close(lock);
}

}  // namespace
}  // namespace kestrune::e2e
