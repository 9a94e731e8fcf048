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
#include "ipc/commands.hpp"

namespace kestrune::ipc {

class FakeHost final : public CommandHost {
public:
    std::set<StateKey> registered;
    std::shared_ptr<app::AppState> state;
    std::expected<std::string, std::string> boot = std::string(R"({"alerts":[]})");
    std::vector<std::function<void()>> tasks;
    std::vector<app::ThemePreference> themed;
    SaveChoice save_choice;
    std::vector<SaveDialog> dialogs;

    bool has_state(StateKey key) const override { return key == StateKey::State ? state != nullptr : registered.contains(key); }
    std::shared_ptr<app::AppState> app_state() const override { return state; }
    std::expected<std::string, std::string> wait_for_boot() override { return boot; }
    Result<void> apply_theme(app::ThemePreference theme) override {
        themed.push_back(theme);
        return {};
    }
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    SaveChoice save_file_dialog(const SaveDialog& dialog) override {
        dialogs.push_back(dialog);
        return save_choice;
    }

    void run_tasks() {
        auto pending = std::move(tasks);
        tasks.clear();
        for (auto& task : pending) task();
    }
};

struct Called {
    bool handled = false;
    std::optional<Reply> reply;
};

inline Called call(const std::shared_ptr<FakeHost>& host, std::string_view name, std::string_view args = "{}") {
    Called out;
    auto answers = std::make_shared<std::vector<Reply>>();
    out.handled = invoke_handler(host, name, args, [answers](Reply reply) { answers->push_back(std::move(reply)); });
    host->run_tasks();
    EXPECT_LE(answers->size(), 1u) << name << ": answered more than once";
    if (!answers->empty()) out.reply = answers->front();
    return out;
}

inline std::shared_ptr<FakeHost> booted_host() {
    auto host = std::make_shared<FakeHost>();
    host->state = std::make_shared<app::AppState>();
    host->registered = {StateKey::Gate, StateKey::Pending, StateKey::SidecarManager};
    return host;
}

}  // namespace kestrune::ipc
