#include "main/commands.hpp"

#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "ipc/commands.hpp"
#include "lifecycle/shutdown_steps.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/link_opener.hpp"
#include "shell/window_chrome.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "startup/boot_gate.hpp"
#include "updater/pending_update.hpp"

namespace kestrune::mainapp {

namespace {

// The shell seen by the command table. The shell lives until the process ends, so tasks may keep
// a reference to it.
class ShellHost final : public ipc::CommandHost {
public:
    explicit ShellHost(shell::Shell& shell) : shell_(shell) {}

    bool has_state(ipc::StateKey key) const override {
        switch (key) {
            case ipc::StateKey::State: return shell_.state<app::AppState>() != nullptr;
            case ipc::StateKey::Gate: return shell_.state<startup::BootGate>() != nullptr;
            case ipc::StateKey::Pending: return pending_update() != nullptr;
            case ipc::StateKey::SidecarManager: return sidecar_manager() != nullptr;
        }
        return false;
    }

    std::shared_ptr<app::AppState> app_state() const override { return shell_.state<app::AppState>(); }
    std::shared_ptr<updater::PendingUpdate> pending_update() const override {
        return shell_.state<updater::PendingUpdate>();
    }
    std::shared_ptr<sidecar::ManagedSidecar> sidecar_manager() const override {
        return shell_.state<sidecar::ManagedSidecar>();
    }

    Result<std::string> wait_for_boot() override {
        auto gate = shell_.state<startup::BootGate>();
        if (!gate) return fail(AppError::unavailable(ipc::missing_state_text("gate", "wait_for_boot")));
        auto answer = startup::wait_for_boot(*gate);
        if (!answer) return fail(AppError::internal(std::move(answer.error().text)));
        return std::move(*answer);
    }

    Result<void> apply_theme(app::ThemePreference theme) override { return shell::apply_theme_to_main_window(shell_, theme); }

    Result<void> open_url(std::string_view url) override { return shell::open_link(url); }

    // A thread per task rather than the shared runtime's workers: `wait_for_boot` and the dialog
    // commands block for as long as the user or boot takes, and must not starve the API server.
    void spawn(std::function<void()> task) override {
        std::thread([task = std::move(task)] {
            pthread_setname_np(pthread_self(), "kestrune-cmd");
            task();
        }).detach();
    }

    // The headless shell's page draws its dialogs; a desktop shell shows its native ones.
    ipc::DialogChoice file_dialog(const ipc::FileDialog& dialog) override { return shell_.show_file_dialog(dialog); }

    const app::BuiltinConfig& builtin_config() const override { return shell_.context().config; }

    // The page listens for its channel's messages as the event "__CHANNEL__:<number>".
    void send_on_channel(std::uint32_t channel, std::string payload_json) override {
        (void)shell_.emit(fmt::format("{}{}", ipc::kChannelPrefix, channel), std::move(payload_json));
    }

    void run_exit_teardown_before_install() override { lifecycle::run_exit_teardown_before_install(shell_); }

private:
    shell::Shell& shell_;
};

}  // namespace

bool invoke_handler(shell::Shell& shell, const shell::Invocation& call, shell::Responder respond) {
    auto host = std::make_shared<ShellHost>(shell);
    return ipc::invoke_handler(host, call.command, call.args_json, [respond = std::move(respond)](ipc::Reply reply) {
        respond(reply.ok ? shell::CommandAnswer::success(std::move(reply.body))
                         : shell::CommandAnswer::failure(std::move(reply.body)));
    });
}

}  // namespace kestrune::mainapp
