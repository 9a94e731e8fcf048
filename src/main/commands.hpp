// The desktop-command dispatch the entry installs on the shell.
//
// Commands are a table of named entries looked up by exact name. Returns false for a name it does
// not know (the shell answers "Command {} not found"). Task commands run on a thread of their own
// and answer through the responder when done; a command whose shell-supplied state is not
// registered yet answers the missing-state text.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace kestrune::mainapp {

bool invoke_handler(shell::Shell& shell, const shell::Invocation& call,
                    shell::Responder respond);

// "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command".
std::string missing_state_text(std::string_view key, std::string_view command);

}  // namespace kestrune::mainapp
