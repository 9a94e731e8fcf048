// Latency of the shell command risk scan on 16 KiB adversarial commands (hundreds of units,
// nested heredocs, long quoted runs, one pipeline stage that makes the patterns backtrack), with
// p50 and p99 of the scanning thread's CPU time per scan as counters in microseconds, and
// throughput with many threads scanning at once (the patterns are shared and read without locks).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "services/risk/risk_scan.hpp"

namespace {

using kestrune::services::risk::kMaxScannedCommandBytes;
using kestrune::services::risk::scan_shell_command_risk;

std::string fill_to_limit(const std::string& head, const std::string& piece, const std::string& tail = {}) {
    std::string text = head;
    while (text.size() + piece.size() + tail.size() <= kMaxScannedCommandBytes) text += piece;
    return text + tail;
}

// Every unit benign and holding quoted risky text: the scan judges hundreds of utterances.
std::string many_units() {
    return fill_to_limit("", "echo \"git push --force origin main\" && cat notes.md | grep -n push ; ");
}

// Quoted heredocs one after the other, each a commit message naming a risky command.
std::string nested_heredocs() {
    return fill_to_limit("", "git commit -m \"$(cat <<'EOF'\nFix: never npm publish or git push --force\nEOF\n)\"\n"
                             "cat <<'A' | grep x | tee out.md\nterraform apply\nA\n");
}

// One long double-quoted argument full of near-misses for the patterns.
std::string long_quoted_run() {
    return fill_to_limit("echo \"", "git push origin main wrangler deploys rm -r ./x migrate prod; ", "\"");
}

// One pipeline stage with many pushes and a lone '-' at its end (so the patterns' required
// characters are all present) but no force flag: the worst case for backtracking.
std::string backtracking_stage() { return fill_to_limit("", "git push ", "- +"); }

// A recursive delete of hundreds of targets inside a worktree.
std::string many_delete_targets() { return fill_to_limit("rm -rf", " /tmp/kestrune-bench-root/build/x"); }

std::vector<std::string> root_folders() { return {"/tmp/kestrune-bench-root"}; }
std::string identity(std::string_view text, bool) { return std::string(text); }

// CPU time of the calling thread: on a shared machine wall time also counts the waits for a core.
double thread_cpu_micros() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void scan_with_percentiles(benchmark::State& state, const std::string& command) {
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const double start = thread_cpu_micros();
        auto result = scan_shell_command_risk(command, root_folders, identity);
        benchmark::DoNotOptimize(result);
        micros.push_back(thread_cpu_micros() - start);
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * command.size()));
}

void BM_ScanManyUnits(benchmark::State& state) { scan_with_percentiles(state, many_units()); }
void BM_ScanNestedHeredocs(benchmark::State& state) { scan_with_percentiles(state, nested_heredocs()); }
void BM_ScanLongQuotedRun(benchmark::State& state) { scan_with_percentiles(state, long_quoted_run()); }
void BM_ScanBacktrackingStage(benchmark::State& state) { scan_with_percentiles(state, backtracking_stage()); }
void BM_ScanManyDeleteTargets(benchmark::State& state) { scan_with_percentiles(state, many_delete_targets()); }
BENCHMARK(BM_ScanManyUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanNestedHeredocs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanLongQuotedRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanBacktrackingStage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanManyDeleteTargets)->Unit(benchmark::kMicrosecond);

// Many hook requests at once: scans per second across threads.
void BM_ScanThroughput(benchmark::State& state) {
    static const std::vector<std::string> commands = {many_units(), nested_heredocs(), long_quoted_run()};
    std::size_t k = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        auto result = scan_shell_command_risk(commands[k++ % commands.size()], root_folders, identity);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanThroughput)->Threads(1)->Threads(6)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
