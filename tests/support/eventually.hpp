// Test support: a bounded wait for something another thread makes true.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrune::testing {

// True as soon as `done()` holds; false once `limit` has passed without it. Asked after 1 ms, then
// at gaps that double up to 20 ms: a quick answer is seen at once, and a long wait (many probes
// open the program's database) leaves the CPU to the program it waits for.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto gap = std::chrono::milliseconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(gap);
        gap = std::min(gap * 2, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kestrune::testing
