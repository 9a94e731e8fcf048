// Worst case of test-weakening detection: two test files at the 1 MiB limit whose findings need
// both strip modes and every count (assertions fall by half; comments, strings and markers dense).
#include <string>

#include <benchmark/benchmark.h>

#include "services/test_weakening/test_weakening.hpp"

namespace {

std::string weakening_text(std::size_t bytes, std::string_view piece) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

void BM_DetectWorstCase(benchmark::State& state) {
    constexpr std::size_t kLimit = kestrune::services::test_weakening::kMaxExaminedBytes;
    const std::string before =
        weakening_text(kLimit, "  expect(a).toBe(\"x // y\"); /* c */ assertEquals(b, 'z'); // it.skip(\n");
    const std::string after = weakening_text(kLimit, "  run(a); /* c */ `x ${y}` // done\n  expect(a).toBe(1);\n");
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::services::test_weakening::detect_test_weakening("a.test.ts", before, after));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (before.size() + after.size())));
}
BENCHMARK(BM_DetectWorstCase)->Unit(benchmark::kMillisecond);

}  // namespace
