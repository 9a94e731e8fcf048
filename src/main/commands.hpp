// The desktop-command dispatch the entry installs on the shell: an adapter that lends the shell's
// registered objects and threads to the command table (ipc/commands.hpp).
//
// Returns false for a name outside the table (the shell answers "Command {} not found").
#pragma once

#include "shell/shell.hpp"

namespace kestrune::mainapp {

bool invoke_handler(shell::Shell& shell, const shell::Invocation& call, shell::Responder respond);

}  // namespace kestrune::mainapp
