// Where a continuation runs: a function that takes work and runs it later, elsewhere (for example
// the shared runtime's `post`). The asynchronous primitives of core call their waiters through one
// so that a waiter never runs inside the caller that woke it.
#pragma once

#include <functional>

namespace kestrune::core {

using Executor = std::function<void(std::function<void()>)>;

}  // namespace kestrune::core
