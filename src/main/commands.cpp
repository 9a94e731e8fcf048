#include "main/commands.hpp"

#include <algorithm>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "startup/boot_gate.hpp"

namespace kestrune::mainapp {

using namespace shell;

std::string missing_state_text(std::string_view key, std::string_view command) {
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                       key, command);
}

namespace {

// A command answers through the responder exactly once, now or later from a thread of its own.
using CommandRun = void (*)(Shell& shell, const Invocation& call, Responder respond);

struct Command {
    std::string_view name;
    CommandRun run;
};

void wait_for_boot(Shell& shell, const Invocation& call, Responder respond) {
    auto gate = shell.state<startup::BootGate>();
    if (!gate) {
        respond(CommandAnswer::failure(missing_state_text("gate", call.command)));
        return;
    }
    std::thread([gate, respond = std::move(respond)] {
        pthread_setname_np(pthread_self(), "kestrune-cmd");
        auto answer = startup::wait_for_boot(*gate);
        // The failure text travels as a JSON string on a desktop shell; the bridge sends it as plain text.
        if (answer) respond(CommandAnswer::success(std::move(*answer)));
        else respond(CommandAnswer::failure(std::move(answer.error().text)));
    }).detach();
}

// Names are matched byte for byte: a name differing in case or by a blank is another name.
constexpr Command kCommands[] = {
    {"wait_for_boot", wait_for_boot},
};

}  // namespace

bool invoke_handler(Shell& shell, const Invocation& call, Responder respond) {
    const auto* end = std::end(kCommands);
    const auto* found = std::find_if(std::begin(kCommands), end, [&](const Command& c) { return c.name == call.command; });
    if (found == end) return false;
    found->run(shell, call, std::move(respond));
    return true;
}

}  // namespace kestrune::mainapp
