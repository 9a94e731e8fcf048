// A benchmark's set-up step that must succeed: a failed one names its error and stops the run, so
// that a broken fixture is never measured.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_error.hpp"

namespace kestrune::bench {

inline void must_succeed(const Result<void>& done) {
    if (!done) {
        fmt::print(stderr, "{}\n", done.error().to_string());
        std::abort();
    }
}

}  // namespace kestrune::bench
