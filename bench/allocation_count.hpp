// Benchmark support: counts heap allocations. allocation_count.cpp replaces the global operator new
// of the whole benchmark program; each thread counts its own allocations, so that counting costs a
// benchmark nothing it would notice (no shared counter for threads to fight over).
#pragma once

#include <cstdint>

namespace kestrune::bench {

// Allocations made so far on the calling thread.
std::uint64_t allocations_on_this_thread();

}  // namespace kestrune::bench
