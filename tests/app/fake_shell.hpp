// A window shell for unit tests: no loop, no window; it keeps the state objects and records the
// window events it is asked to send, or refuses them with a shell error when told to.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace kestrune::testing {

class FakeShell final : public shell::Shell {
public:
    FakeShell() : context_(app::build_app_context()) {}

    // Makes every later emit fail with this shell error text.
    void refuse_emits(std::string why) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(why);
    }
    std::vector<std::pair<std::string, std::string>> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

    const app::AppContext& context() const override { return *context_; }
    Result<shell::Window*> create_window(const app::WindowSettings&, std::optional<shell::Theme>) override {
        return fail(core::ShellError{"the fake shell has no windows"});
    }
    shell::Window* window(std::string_view) override { return nullptr; }
    shell::Window* native_window(std::string_view) override { return nullptr; }
    Result<void> set_tray(shell::TraySpec) override { return {}; }
    void exit(int) override {}
    void end_session(int) override {}
    Result<void> emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        if (refusal_) return fail(core::ShellError{*refusal_});
        emitted_.emplace_back(std::string(event), std::move(payload_json));
        return {};
    }
    void run_on_main(std::function<void()> task) override { task(); }
    void cleanup_before_exit() override {}
    void api_bound(const app::SocketAddress&) override {}
    net::HttpHandler ipc_http_handler() override { return {}; }
    ipc::DialogChoice show_file_dialog(const ipc::FileDialog&) override { return {}; }

private:
    std::shared_ptr<const app::AppContext> context_;
    mutable std::mutex mutex_;
    std::optional<std::string> refusal_;
    std::vector<std::pair<std::string, std::string>> emitted_;
};

}  // namespace kestrune::testing
