// The diagnostic export of a full month of large daily logs: time to build the archive and the
// memory it takes at its peak.
//
// The archive is built in memory before the save dialog opens, so its peak resident size is what
// matters: thirty daily files of several megabytes each must not all sit in memory uncompressed.
// `peak_over_start_MiB` is the resident high-water mark during the build minus the resident size
// before it (the kernel's peak counter is reset first); compare it with `input_MiB` and
// `archive_MiB`. Each log file is streamed through the compressor, so the peak follows the
// compressed archive (held once while built and once as the answer), not the logs' own size.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "logging/log_export.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"
#include "../tests/support/temp_folder.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

const int kDays = kestrune::bench::sized(30, 2);
// The unit of the argument: a MiB per daily file, a KiB in the smoke run.
const std::size_t kFileUnitBytes = kestrune::bench::sized<std::size_t>(1 << 20, 1 << 10);

using kestrune::bench::reset_peak_rss;
using kestrune::bench::status_kib;

// A day of log lines as the program writes them, varied enough that deflate works for its ratio.
void write_daily_file(const fs::path& path, std::size_t bytes, std::mt19937& random) {
    std::ofstream out(path, std::ios::binary);
    std::uniform_int_distribution<int> any(0, 999'999);
    std::size_t written = 0;
    for (int n = 0; written < bytes; ++n) {
        const auto line = fmt::format(
            R"({{"timestamp":"2024-05-01T12:{:02}:{:02}.{:06}Z","level":"INFO","fields":{{"message":"request handled","method":"GET","path":"/api/v1/projects/{}/tasks","status":200,"duration_ms":{}}},"target":"kestrune_lib::api"}})"
            "\n",
            n / 60 % 60, n % 60, any(random), any(random), any(random) % 900);
        out << line;
        written += line.size();
    }
}

void BM_ExportMonthOfLogs(benchmark::State& state) {
    const auto per_file = static_cast<std::size_t>(state.range(0)) * kFileUnitBytes;
    testing::TempFolder folder("bench-log-export");
    const fs::path log_dir = folder / "logs";
    fs::create_directory(log_dir);
    std::mt19937 random(7);
    for (int day = 1; day <= kDays; ++day) {
        write_daily_file(log_dir / fmt::format("kestrune.log.2024-05-{:02}", day), per_file, random);
    }

    std::size_t archive_bytes = 0;
    long peak_over_start = 0;
    for (auto _ : state) {
        const long start = status_kib("VmRSS:");
        reset_peak_rss();
        auto archive = logging::build_diagnostic_archive(log_dir, std::chrono::system_clock::now());
        peak_over_start = std::max(peak_over_start, status_kib("VmHWM:") - start);
        if (!archive) {
            state.SkipWithError(archive.error().to_string().c_str());
            return;
        }
        archive_bytes = archive->size();
        benchmark::DoNotOptimize(archive->data());
    }
    state.counters["input_MiB"] = static_cast<double>(per_file * kDays) / (1 << 20);
    state.counters["archive_MiB"] = static_cast<double>(archive_bytes) / (1 << 20);
    state.counters["peak_over_start_MiB"] = static_cast<double>(peak_over_start) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_file * kDays));
}
BENCHMARK(BM_ExportMonthOfLogs)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
