/*
 * Reads the environment switch on the first call and keeps the answer, from which the iteration
 * count and minimum time are then chosen.
 */
#include "smoke.hpp"

#include <cstdlib>
#include <string>

namespace kestrune::bench {

namespace {
constexpr double kSmokeMinTimeSeconds = 1e-6;
}  // namespace

bool smoke_run() {
    // Being local to the function, it is set on first use, whichever file's constants are
    // initialised first.
    static const bool smoke = [] {
        const char* value = std::getenv(std::string(kSmokeVariable).c_str());
        return value != nullptr && std::string_view(value) == "1";
    }();
    return smoke;
}

std::int64_t iterations(std::int64_t full) { return smoke_run() ? 1 : full; }

double min_time(double full) { return smoke_run() ? kSmokeMinTimeSeconds : full; }

}  // namespace kestrune::bench
