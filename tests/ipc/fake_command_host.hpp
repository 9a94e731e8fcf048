// A command host for the desktop-command tests: registered objects, the boot answer and the
// dialog's answer are set by the test; task commands are queued and run by `call`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/builtin_config.hpp"
#include "ipc/commands.hpp"
#include "services/projects/active_project.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "updater/pending_update.hpp"

namespace kestrune::ipc {

// Stands in for the application behind the commands. A test sets the public fields before a call
// to choose what the command meets, and reads the recording fields afterwards to see what it did.
class FakeHost final : public CommandHost {
public:
    // Consulted for the gate only: adding another key here has no effect, as has_state looks at
    // the pointers for those.
    std::set<StateKey> registered;  // `gate`; the other keys follow their objects below
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<updater::PendingUpdate> pending;
    std::shared_ptr<sidecar::ManagedSidecar> sidecar;
    Result<std::string> boot = std::string(R"({"alerts":[]})");
    std::vector<std::function<void()>> tasks;
    std::vector<app::ThemePreference> themed;
    DialogChoice dialog_choice;
    std::vector<FileDialog> dialogs;
    std::shared_ptr<const app::AppContext> config = app::build_app_context();
    std::vector<std::pair<std::uint32_t, std::string>> channel_messages;
    int install_teardowns = 0;
    std::vector<std::string> opened;  // addresses given to the opener, in order
    // Succeeds by default; a test replaces it to make opening an address fail.
    std::function<Result<void>(std::string_view)> opener = [](std::string_view) -> Result<void> { return {}; };

    // Setting a pointer registers its object and resetting it takes the object away, so the two
    // cannot disagree.
    bool has_state(StateKey key) const override {
        switch (key) {
            case StateKey::State: return state != nullptr;
            case StateKey::Pending: return pending != nullptr;
            case StateKey::SidecarManager: return sidecar != nullptr;
            case StateKey::Gate: return registered.contains(key);
        }
        return false;
    }
    std::shared_ptr<app::AppState> app_state() const override { return state; }
    std::shared_ptr<updater::PendingUpdate> pending_update() const override { return pending; }
    std::shared_ptr<sidecar::ManagedSidecar> sidecar_manager() const override { return sidecar; }
    // Returns the preset result at once, without waiting.
    Result<std::string> wait_for_boot() override { return boot; }
    Result<void> apply_theme(app::ThemePreference theme) override {
        themed.push_back(theme);
        return {};
    }
    Result<void> open_url(std::string_view url) override {
        // Recorded before the opener runs, so an attempt that fails is listed as well. The view is
        // copied into a string of its own.
        opened.emplace_back(url);
        return opener(url);
    }
    // Only queues the task; nothing runs until run_tasks.
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    // Each dialog gets the same preset answer, and its request is kept for the test to inspect.
    DialogChoice file_dialog(const FileDialog& dialog) override {
        dialogs.push_back(dialog);
        return dialog_choice;
    }

    const app::BuiltinConfig& builtin_config() const override { return config->config; }
    void send_on_channel(std::uint32_t channel, std::string payload_json) override {
        channel_messages.emplace_back(channel, std::move(payload_json));
    }
    void run_exit_teardown_before_install() override { ++install_teardowns; }

    void run_tasks() {
        // The queue is moved out before the loop because a task may spawn another, and growing the
        // vector being walked would invalidate the iteration. Such a later task waits for the next
        // run_tasks.
        auto pending = std::move(tasks);
        tasks.clear();
        for (auto& task : pending) task();
    }
};

// Keeps apart what invoke_handler returned and whether an answer came: an empty reply means the
// callback was not called.
struct Called {
    bool handled = false;
    std::optional<Reply> reply;
};

inline Called call(const std::shared_ptr<FakeHost>& host, std::string_view name, std::string_view args = "{}") {
    Called out;
    // Shared with the callback, so the list stays valid even if a copy of the callback outlives
    // this function.
    auto answers = std::make_shared<std::vector<Reply>>();
    out.handled = invoke_handler(host, name, args, [answers](Reply reply) { answers->push_back(std::move(reply)); });
    // Has to come before the answers are read, since a command may reply from a queued task.
    host->run_tasks();
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_LE(answers->size(), 1u) << name << ": answered more than once";
    if (!answers->empty()) out.reply = answers->front();
    return out;
}

// Every object registered, as after a clean boot; the state's project service has no database.
inline std::shared_ptr<FakeHost> booted_host() {
    auto host = std::make_shared<FakeHost>();
    host->state = std::make_shared<app::AppState>();
    host->state->projects = std::make_shared<services::projects::ActiveProjectService>(nullptr);
    // The gate has no object in this host, so it must be registered by key.
    host->registered = {StateKey::Gate};
    host->pending = std::make_shared<updater::PendingUpdate>();
    host->sidecar = std::make_shared<sidecar::ManagedSidecar>();
    return host;
}

}  // namespace kestrune::ipc
