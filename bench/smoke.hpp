// The smoke run of the benchmark program: `KESTRUNE_BENCH_SMOKE=1` runs every benchmark once or a
// few times on tiny fixtures, so that `scripts/test` proves each one still builds, sets up and
// measures without an error. Its figures mean nothing; a real run leaves the variable unset.
//
// A benchmark states its full size and its smoke size side by side (`sized`), and a fixed
// iteration count or minimum time goes through `iterations` / `min_time`, which the smoke run
// shrinks; the program's main sets the library's own minimum time for everything else.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::bench {

inline constexpr std::string_view kSmokeVariable = "KESTRUNE_BENCH_SMOKE";

// True when `KESTRUNE_BENCH_SMOKE` is "1". Read once; safe during static initialisation.
bool smoke_run();

// `full` in a real run, `smoke` in the smoke run.
template <typename T>
T sized(T full, T smoke) {
    return smoke_run() ? smoke : full;
}

// A benchmark's fixed iteration count: `full`, or 1 in the smoke run.
std::int64_t iterations(std::int64_t full);

// A benchmark's own minimum time in seconds: `full`, or the smoke run's tiny one.
double min_time(double full);

}  // namespace kestrune::bench
