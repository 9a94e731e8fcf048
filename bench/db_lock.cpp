// Cost of the labelled database lock: the uncontended take/release pair, and the same pair with
// eight threads contending. The `allocs_per_iter` counter proves the uncontended path allocates
// nothing (allocation_count.cpp replaces operator new to count).
#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "db/lock_guard.hpp"

namespace {

using kestrune::bench::allocations_on_this_thread;
using kestrune::db::Connection;
using kestrune::db::DbMutex;
using kestrune::db::db_lock_guard;

DbMutex& shared_mutex() {
    // A threshold no benchmark iteration reaches, so no warning is ever formatted.
    static DbMutex mutex(std::move(*Connection::open_memory()), std::chrono::hours(1));
    return mutex;
}

void BM_DbLockUncontended(benchmark::State& state) {
    DbMutex& mutex = shared_mutex();
    const std::uint64_t before = allocations_on_this_thread();
    for (auto _ : state) {
        auto taken = db_lock_guard(mutex, "bench::uncontended");
        benchmark::DoNotOptimize(taken.poisoned);
    }
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(allocations_on_this_thread() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DbLockUncontended);

void BM_DbLockContended(benchmark::State& state) {
    DbMutex& mutex = shared_mutex();
    for (auto _ : state) {
        auto taken = db_lock_guard(mutex, "bench::contended");
        benchmark::DoNotOptimize(taken.poisoned);
    }
}
BENCHMARK(BM_DbLockContended)->Threads(8)->UseRealTime();

// The production path reads the threshold from the environment once; it costs the same.
void BM_DbLockUncontendedEnvThreshold(benchmark::State& state) {
    static DbMutex mutex(std::move(*Connection::open_memory()));
    for (auto _ : state) {
        auto taken = db_lock_guard(mutex, "bench::env_threshold");
        benchmark::DoNotOptimize(taken.poisoned);
    }
}
BENCHMARK(BM_DbLockUncontendedEnvThreshold);

}  // namespace
