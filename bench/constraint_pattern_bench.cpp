// Constraint patterns searched line by line with the linear-time matcher, metered by one work
// budget per constraint and check:
//   BM_ConstraintLine/<pattern>/<metered>: one line of ordinary source against an ordinary pattern
//     (`unsafe`, `\.unwrap\(\)`, `console\.log`, `TODO|FIXME`), plain (0) and metered with a budget
//     (1); the gap is what the meters cost every line of a check.
//   BM_ConstraintHostile/<pattern>: a whole constraint check of a pattern that keeps hundreds of
//     states alive, on a file holding one line of 100,000 `a`; each should end within about a
//     second with the "pattern too complex" diagnostic and no entry.
//   BM_ConstraintOrdinaryCheck/<MiB>: an ordinary pattern over files of 512,000 bytes of source,
//     which must never reach the budget (counter `diagnostics` stays 0).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "services/drift/constraint_detector.hpp"
#include "services/drift/constraint_pattern.hpp"
#include "smoke.hpp"
#include "util/regex_linear.hpp"

namespace {

using kestrune::bench::iterations;
using kestrune::bench::sized;
namespace drift = kestrune::services::drift;

const char* const kOrdinary[] = {"unsafe", "\\.unwrap\\(\\)", "console\\.log", "TODO|FIXME"};

const char* const kLines[] = {
    "    let value = config.get(\"name\").map(|s| s.trim().to_string()).unwrap_or_default();",
    "export function render(props: Props): JSX.Element { return <div>{props.title}</div>; }",
    "        if (status != SearchStatus::Found) return std::nullopt;  // nothing to report",
    "# a comment line in a configuration file, with some words and numbers 12345",
};

void BM_ConstraintLine(benchmark::State& state) {
    const char* pattern = kOrdinary[state.range(0)];
    const bool metered = state.range(1) == 1;
    const auto plain = kestrune::util::LinearRegex::compile(pattern);
    const auto checked = drift::compile_constraint_pattern(pattern);
    if (!plain || !checked) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    kestrune::util::SearchBudget budget(2'000'000'000);
    std::size_t found = 0;
    std::size_t line = 0;
    for (auto _ : state) {
        const std::string_view text = kLines[line++ % 4];
        const auto status = metered ? checked->search(text, budget) : plain->search(text);
        found += status == kestrune::util::SearchStatus::Found ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(std::string(pattern) + (metered ? " metered" : " plain"));
    state.counters["budget_left"] = static_cast<double>(budget.left());
}
BENCHMARK(BM_ConstraintLine)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kNanosecond);

const char* const kHostile[] = {"a{0,100}b", "a{0,500}b", "(?:a|aa){1,200}(?:b|bb){1,200}c"};

void BM_ConstraintHostile(benchmark::State& state) {
    const char* pattern = kHostile[state.range(0)];
    const std::vector<drift::PathText> files = {
        {"big.txt", std::string(sized<std::size_t>(100'000, 2'000), 'a') + "\n"}};
    const auto constraints = nlohmann::json::array({{{"pattern", pattern}, {"constraint", "hostile"}}});
    drift::DetectorOutcome outcome;
    for (auto _ : state) {
        outcome = drift::detect_constraint_drift(constraints, files);
        benchmark::DoNotOptimize(outcome);
    }
    const std::string said = outcome.diagnostics.empty() ? "answered" : outcome.diagnostics[0].message;
    state.SetLabel(std::string(pattern) + " (" + said + ")");
    state.counters["entries"] = static_cast<double>(outcome.entries.size());
    state.counters["diagnostics"] = static_cast<double>(outcome.diagnostics.size());
}
BENCHMARK(BM_ConstraintHostile)
    ->DenseRange(0, 2)
    ->Iterations(iterations(1))
    ->Unit(benchmark::kMillisecond);

std::string source_file(std::size_t bytes) {
    std::string out;
    std::size_t i = 0;
    while (out.size() < bytes) {
        out += kLines[i % 4];
        out += i % 997 == 0 ? " // TODO tidy\n" : "\n";
        ++i;
    }
    return out;
}

void BM_ConstraintOrdinaryCheck(benchmark::State& state) {
    const std::size_t file_bytes = sized<std::size_t>(512'000, 4'096);
    const std::size_t count = static_cast<std::size_t>(state.range(0)) * (1u << 20) / file_bytes + 1;
    const std::string text = source_file(file_bytes);
    std::vector<drift::PathText> files;
    for (std::size_t i = 0; i < count; ++i) files.emplace_back("src/f" + std::to_string(i) + ".rs", text);
    const auto constraints = nlohmann::json::array({{{"pattern", "TODO|FIXME"}}, {{"pattern", "\\.unwrap\\(\\)"}}});
    drift::DetectorOutcome outcome;
    for (auto _ : state) {
        outcome = drift::detect_constraint_drift(constraints, files);
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["entries"] = static_cast<double>(outcome.entries.size());
    state.counters["diagnostics"] = static_cast<double>(outcome.diagnostics.size());
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(count * file_bytes * 2),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConstraintOrdinaryCheck)
    ->Arg(sized<std::int64_t>(64, 1))
    ->Iterations(iterations(1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
