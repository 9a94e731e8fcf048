// Test support: a bounded wait for something another thread makes true.
#pragma once

#include <chrono>
#include <thread>

namespace kestrune::testing {

// True as soon as `done()` holds, asked every 2 ms; false once `limit` has passed without it.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kestrune::testing
