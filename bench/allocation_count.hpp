// Benchmark support: counts heap allocations by replacing the global operator new and delete.
//
// Replacements apply to a whole program, so include this in exactly one file of a benchmark
// program (each bench/*.cpp is a program of its own). Reading the count is thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kestrune::bench {

inline std::atomic<std::uint64_t> g_allocations{0};

}  // namespace kestrune::bench

void* operator new(std::size_t size) {
    kestrune::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC cannot tell that these replace the global pair above and warns about malloc/free mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
