#include "main/commands.hpp"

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

void wait_for_boot_task(const std::shared_ptr<startup::BootGate>& gate, const Responder& respond) {
    auto answer = startup::wait_for_boot(*gate);
    // The failure text travels as a JSON string on a desktop shell; the bridge sends it as plain text.
    if (answer) respond(CommandAnswer::success(std::move(*answer)));
    else respond(CommandAnswer::failure(std::move(answer.error())));
}

}  // namespace

bool invoke_handler(Shell& shell, const Invocation& call, Responder respond) {
    if (call.command == "wait_for_boot") {
        auto gate = shell.state<startup::BootGate>();
        if (!gate) {
            respond(CommandAnswer::failure(missing_state_text("gate", call.command)));
            return true;
        }
        std::thread([gate, respond = std::move(respond)] {
            pthread_setname_np(pthread_self(), "kestrune-cmd");
            wait_for_boot_task(gate, respond);
        }).detach();
        return true;
    }
    return false;
}

}  // namespace kestrune::mainapp
