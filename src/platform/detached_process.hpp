// Starting a helper program that outlives the call: no shell, no inherited descriptors.
//
// The program is looked up on PATH when its name has no "/", and gets the arguments exactly as
// given, one vector element per argument, so nothing in them is ever interpreted. Standard input
// and output are /dev/null (the helper must not write into the program's own output); standard
// error is shared, so its complaints reach the program's log stream. Every other descriptor is
// closed in the child. A thread of its own waits for the child, so it never lingers as a zombie,
// and reports how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::platform {

// How the child ended: its exit code, or 128 + the signal that ended it.
using ExitReport = std::function<void(int exit_code)>;

// Fails with an I/O error naming the program when it cannot be started (not found, not
// executable); `on_exit` then never runs. `argv[0]` is the program.
Result<void> spawn_detached(const std::vector<std::string>& argv, ExitReport on_exit);

}  // namespace kestrune::platform
