// The benchmark program's entry point: every file in bench/ registers its benchmarks into this
// one program (choose with --benchmark_filter=<regex>; --benchmark_list_tests lists them).
//
// It differs from the library's BENCHMARK_MAIN in two ways. A benchmark that reports an error
// (SkipWithError) makes the program exit 1 after the run, naming each one, so that a broken
// benchmark fails whoever ran it. And in the smoke run (smoke.hpp) every benchmark without a
// minimum time of its own stops after its first iteration.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "registration.hpp"
#include "smoke.hpp"

namespace {

// Passes everything to the reporter the command line chose (which the library owns), noting the
// runs that failed.
class FailureNotingReporter final : public benchmark::BenchmarkReporter {
public:
    explicit FailureNotingReporter(benchmark::BenchmarkReporter* inner) : inner_(inner) {}

    bool ReportContext(const Context& context) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) failures_.push_back(run.benchmark_name() + ": " + run.error_message);
        }
        inner_->ReportRuns(runs);
    }
    void Finalize() override { inner_->Finalize(); }

    const std::vector<std::string>& failures() const { return failures_; }

private:
    benchmark::BenchmarkReporter* inner_;
    std::vector<std::string> failures_;
};

// The smoke run's minimum time, placed before the caller's arguments so that theirs win.
std::vector<char*> with_smoke_flags(int argc, char** argv) {
    static std::string min_time = "--benchmark_min_time=0";
    std::vector<char*> args(argv, argv + argc);
    if (kestrune::bench::smoke_run()) args.insert(args.begin() + 1, min_time.data());
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::bench::run_late_registrations();
    std::vector<char*> args = with_smoke_flags(argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    FailureNotingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    const std::size_t matched = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& failure : reporter.failures()) std::fprintf(stderr, "benchmark failed: %s\n", failure.c_str());
    if (!reporter.failures().empty()) return 1;
    if (matched == 0) {
        std::fprintf(stderr, "no benchmark matched the filter\n");
        return 1;
    }
    return 0;
}
