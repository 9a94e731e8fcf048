// One call of a desktop command while its arguments are obtained: the argument object, the host
// and the name, and readers that turn a missing or mistyped argument into the page's answer.
//
// Every reader returns the value or the error whose text is the answer: a missing or mistyped
// argument is `invalid`, an object the shell has not registered is `unavailable`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "ipc/commands.hpp"

namespace kestrune::ipc {

// What an operation answers: JSON text, or the error whose text the page sees.
using Outcome = Result<std::string>;

class CommandCall {
public:
    // An argument text that is not a JSON object reads as having no members.
    CommandCall(std::shared_ptr<CommandHost> host, std::string_view command, std::string_view args_json);
    ~CommandCall();
    CommandCall(const CommandCall&) = delete;
    CommandCall& operator=(const CommandCall&) = delete;

    const std::string& command() const { return command_; }
    CommandHost& host() { return *host_; }

    // A required string member.
    Result<std::string> text(std::string_view key) const;
    // A required boolean member.
    Result<bool> boolean(std::string_view key) const;
    // Any JSON value, as compact text; a missing member or null is none.
    Result<std::optional<std::string>> optional_value(std::string_view key) const;
    // A channel reference "__CHANNEL__:<number>"; the channel number.
    Result<std::uint32_t> channel(std::string_view key) const;

    // A shell-supplied object that must be registered; `state` gives the `AppState` itself.
    Result<void> require(StateKey key) const;
    Result<std::shared_ptr<app::AppState>> app_state() const;
    Result<std::shared_ptr<updater::PendingUpdate>> pending_update() const;
    Result<std::shared_ptr<sidecar::ManagedSidecar>> sidecar_manager() const;

private:
    const nlohmann::json* member(std::string_view key) const;
    Result<const nlohmann::json*> required(std::string_view key) const;

    std::shared_ptr<CommandHost> host_;
    std::string command_;
    std::unique_ptr<nlohmann::json> args_;
};

// A JSON string of `text`.
std::string json_string(std::string_view text);

// Window events of a command (name, JSON payload text), sent through the window emitter boot
// installed in the state; before that, or once the state is gone, they go nowhere, as a failed
// emit would. Holds the state weakly.
std::function<void(std::string_view event, std::string payload_json)> page_events(const std::shared_ptr<app::AppState>& state);

}  // namespace kestrune::ipc
