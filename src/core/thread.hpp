// Detached, named threads with the stack size the program chooses for its own threads.
//
// The program's threads get a 2 MiB stack unless the environment setting "KESTRUNE_MIN_STACK"
// gives another decimal byte count; a few, such as the context builder, ask for more. Names are cut
// to the 15 bytes a Linux thread name holds. Callable from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::core {

inline constexpr std::string_view kMinStackVariable = "KESTRUNE_MIN_STACK";
inline constexpr std::size_t kDefaultThreadStackBytes = 2 * 1024 * 1024;

// The stack of the program's own threads: `kDefaultThreadStackBytes`, or the setting's value when
// present and valid, raised to at least 256 KiB and rounded up to whole pages.
std::size_t default_thread_stack_bytes();

// Starts `body` on a detached thread with this name and stack size. `body` must not throw. Fails
// with an I/O error carrying the operating system's text when the thread cannot be created.
Result<void> spawn_detached_thread(std::string_view name, std::size_t stack_bytes,
                                                       std::function<void()> body);

}  // namespace kestrune::core
