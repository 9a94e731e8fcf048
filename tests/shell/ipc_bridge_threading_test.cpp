// The bridge is called on the local API server's threads, but a desktop shell runs commands and its
// own handlers on its main thread: so must the headless one, and so must the exit that a tray
// "quit" starts.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "main/tray.hpp"
#include "shell/headless_shell.hpp"
#include "shell/ipc_bridge.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;

std::thread::id here() { return std::this_thread::get_id(); }

class IpcBridgeThreadingTest : public ::testing::Test {
protected:
    IpcBridgeThreadingTest() {
        ShellConfig config;
        config.context = app::build_app_context();
        config.command_handler = [this](Shell&, const Invocation& call, Responder respond) {
            if (call.command != "where_am_i") return false;
            command_seen_ = here();
            respond(CommandAnswer::success("null"));
            return true;
        };
        config.setup = [](const std::shared_ptr<Shell>& shell) { return mainapp::build_tray(*shell); };
        auto built = HeadlessShell::build(std::move(config));
        if (!built) throw std::runtime_error(built.error().to_string());
        shell_ = built->shell;
        loop_ = std::thread([this] {
            main_thread_ = std::this_thread::get_id();
            exit_code_ = shell_->run([this](Shell&, RunEvent event) {
                if (event == RunEvent::Exit) exit_seen_ = here();
            });
        });
    }
    ~IpcBridgeThreadingTest() override {
        shell_->exit(0);
        if (loop_.joinable()) loop_.join();
        shell_->cleanup_before_exit();
    }

    // Sends the request from a thread of its own, as the local API server does.
    IpcResponse post_from_server_thread(const std::string& path, std::string body = {}) {
        IpcRequest request;
        request.method = "POST";
        request.path = path;
        request.host = "127.0.0.1";
        request.secret_header = shell_->ipc_secret();
        request.body = std::move(body);
        IpcResponse answered;
        std::thread([&] { answered = handle_ipc_request(*shell_, request); }).join();
        return answered;
    }

    kestrune::testing::IsolatedHome home_;
    std::shared_ptr<HeadlessShell> shell_;
    std::thread loop_;
    std::thread::id main_thread_;
    int exit_code_ = -1;
    std::thread::id command_seen_;
    std::thread::id exit_seen_;
};

TEST_F(IpcBridgeThreadingTest, CommandsRunOnTheMainThread) {
    const auto answered = post_from_server_thread("/ipc/where_am_i");
    EXPECT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(command_seen_, main_thread_);

    const auto unknown = post_from_server_thread("/ipc/Where_am_i");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, "Command Where_am_i not found");
}

TEST_F(IpcBridgeThreadingTest, TrayQuitEndsTheLoopAndExitsOnTheMainThread) {
    const auto quit = post_from_server_thread("/ipc/__shell/tray_menu", R"({"id":"quit"})");
    EXPECT_EQ(quit.status, 200) << quit.body;
    loop_.join();
    EXPECT_EQ(exit_code_, 0);
    EXPECT_EQ(exit_seen_, main_thread_);

    // Once the loop has ended nothing runs a command any more; the caller is told, not left waiting.
    const auto late = post_from_server_thread("/ipc/where_am_i");
    EXPECT_EQ(late.status, 503);
}

}  // namespace
}  // namespace kestrune::shell
