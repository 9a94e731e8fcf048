// Drift detection at repository scale.
//
//   DriftCheck            one stored check of a 100,000-file repository with 50 constraint patterns
//                         and a baseline (about 1% of the files changed since), from the call to the
//                         stored report; `peak_rss_mib` is the resident peak during the checks,
//                         `inputs_hold_ms` and `store_hold_ms` the longest holds of the main
//                         database lock by the two holds of a check (holds under a millisecond
//                         count as 0). Aim: each hold under 100 ms; memory bounded by the text cap
//                         (1,000 files of at most 512,000 bytes).
//   DriftCheckDeepChange  one stored check of a 50,003-file folder with a baseline and the one
//                         constraint pattern `eval\(`, after `eval(y)` was appended to a file that
//                         sorts after every other: far past the text-file limit, so it is found
//                         only because changed files are searched first. Fails when the line is
//                         not found or the report does not say the search was partial. Aim: under
//                         2 s.
//   DriftBaselineCapture  one capture of 50,000 files holding 5 GB together; the files are sparse
//                         beyond their first 4 KiB, so the fixture costs little disk while every
//                         byte is still read and hashed. `peak_rss_mib` must stay flat: files are
//                         hashed in fixed-size chunks.
//   LoadDriftBaseline     reading a 100,000-file baseline into its map: the bulk of the check's first
//                         lock hold.
//   DedupeDriftEntries    merging 10,000 raw findings (a fifth of them repeats). Aim: under 1 s.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/blocking_pool.hpp"
#include "lock_hold_db.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/drift/drift_baseline.hpp"
#include "services/drift/drift_check.hpp"
#include "services/drift/drift_dedupe.hpp"
#include "services/drift/text_file_search.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
namespace drift = services::drift;

const int kCheckFiles = bench::sized(100000, 300);
constexpr int kConstraints = 50;
constexpr int kFilesPerFolder = 200;
const int kDeepCheckFiles = bench::sized(50000, 1100);
const int kCaptureFiles = bench::sized(50000, 50);
const std::int64_t kCaptureBytes = bench::sized<std::int64_t>(5'000'000'000, 5'000'000);
const int kRawHits = bench::sized(10000, 500);
constexpr double kMiB = 1024.0;

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string constraints_json() {
    std::string json = "[";
    for (int i = 0; i < kConstraints; ++i) {
        if (i > 0) json += ',';
        json += fmt::format(R"({{"constraint":"rule {}","pattern":"forbidden_{}\\b|unsafe_call_{}\\(","severity":"medium"}})",
                            i, i, i);
    }
    return json + "]";
}

bool exec(db::DbMutex& db, const std::string& sql) {
    auto held = db::lock_db(db, "bench::seed");
    return held && (*held)->execute_batch(sql);
}

void DriftCheck(benchmark::State& state) {
    testing::TempFolder tmp{"drift-check-bench"};
    const fs::path root = tmp / "repo";
    for (int i = 0; i < kCheckFiles; ++i) {
        write_file(root / fmt::format("d{}/f{}.rs", i / kFilesPerFolder, i),
                   fmt::format("fn f{}() {{\n    let x = {};\n    call_{}(x);\n}}\n", i, i, i % 97));
    }
    write_file(root / "package.json", R"({"dependencies":{"react":"^17.0.2"}})");
    auto db = bench::open_lock_hold_db(tmp / "kestrune.db");
    if (!exec(*db, "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + root.string() + "');"
                   "UPDATE project SET constraints = '" + constraints_json() + "',"
                   " non_goals = '[{\"non_goal\":\"no vendor\",\"path_globs\":[\"vendor/**\"]}]',"
                   " tech_stack = '{\"frontend\":{\"choice\":\"react\",\"version\":\"18.2.0\"}}' WHERE id = 'P';")) {
        state.SkipWithError("seeding failed");
        return;
    }
    {
        auto held = db::lock_db(*db, "bench::baseline");
        if (!held || !drift::refresh_drift_baseline(**held, "P", root)) {
            state.SkipWithError("baseline failed");
            return;
        }
    }
    for (int i = 0; i < kCheckFiles; i += 100) {
        write_file(root / fmt::format("d{}/f{}.rs", i / kFilesPerFolder, i), fmt::format("unsafe_call_{}(1); forbidden_{}\n", i % 50, i % 50));
    }
    core::BlockingPool pool(2);
    logging::Capture capture;
    bench::reset_peak_rss();
    std::size_t entries = 0;
    for (auto _ : state) {
        auto report = drift::run_drift_check_blocking(db, pool, "P", drift::DriftSource::User);
        if (!report) {
            state.SkipWithError(report.error().to_string().c_str());
            break;
        }
        entries = report->entries.size();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["peak_rss_mib"] = static_cast<double>(bench::status_kib("VmHWM")) / kMiB;
    state.counters["inputs_hold_ms"] = bench::longest_hold_ms(capture, "orchestrator::run_drift_check");
    state.counters["store_hold_ms"] = bench::longest_hold_ms(capture, "drift::run_drift_check_inner");
}
BENCHMARK(DriftCheck)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

void DriftCheckDeepChange(benchmark::State& state) {
    testing::TempFolder tmp{"drift-deep-bench"};
    const fs::path root = tmp / "repo";
    for (int i = 0; i < kDeepCheckFiles; ++i) {
        write_file(root / fmt::format("pkg{}/mod{}.py", i / kFilesPerFolder, i),
                   fmt::format("def f{}(x):\n    return x + {}\n", i, i % 97));
    }
    write_file(root / "README.md", "# deep\n");
    write_file(root / "pyproject.toml", "[project]\nname = \"deep\"\n");
    const fs::path planted = root / "zz/a/b/c/d/deep.py";
    write_file(planted, "y = 1\n");
    auto db = bench::open_lock_hold_db(tmp / "kestrune.db");
    if (!exec(*db, "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + root.string() + "');"
                   R"(UPDATE project SET constraints = '[{"constraint":"No eval","pattern":"eval\\(","severity":"high"}]' WHERE id = 'P';)")) {
        state.SkipWithError("seeding failed");
        return;
    }
    {
        auto held = db::lock_db(*db, "bench::baseline");
        if (!held || !drift::refresh_drift_baseline(**held, "P", root)) {
            state.SkipWithError("baseline failed");
            return;
        }
    }
    std::ofstream(planted, std::ios::app) << "eval(y)\n";
    core::BlockingPool pool(2);
    logging::Capture capture;
    bool found = false;
    bool partial = false;
    for (auto _ : state) {
        auto report = drift::run_drift_check_blocking(db, pool, "P", drift::DriftSource::User);
        if (!report) {
            state.SkipWithError(report.error().to_string().c_str());
            return;
        }
        found = report->entries.size() == 1;
        partial = std::any_of(report->diagnostics.begin(), report->diagnostics.end(),
                              [](const auto& note) { return note.source == drift::kSearchLimitSource; });
    }
    if (!found || !partial) state.SkipWithError("the planted line was not found, or the partial search went unsaid");
    state.counters["files"] = static_cast<double>(kDeepCheckFiles + 3);
    state.counters["inputs_hold_ms"] = bench::longest_hold_ms(capture, "orchestrator::run_drift_check");
}
BENCHMARK(DriftCheckDeepChange)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

void DriftBaselineCapture(benchmark::State& state) {
    testing::TempFolder tmp{"drift-baseline-bench"};
    const fs::path root = tmp / "repo";
    const std::int64_t each = kCaptureBytes / kCaptureFiles;
    const std::string head(4096, 'h');
    for (int i = 0; i < kCaptureFiles; ++i) {
        const fs::path file = root / fmt::format("d{}/f{}.bin", i / kFilesPerFolder, i);
        write_file(file, head + std::to_string(i));
        if (::truncate(file.c_str(), each) != 0) {
            state.SkipWithError("truncate failed");
            return;
        }
    }
    bench::reset_peak_rss();
    const long before_kib = bench::status_kib("VmRSS");
    std::size_t files = 0;
    for (auto _ : state) {
        auto captured = drift::capture_drift_baseline(root);
        if (!captured) {
            state.SkipWithError(captured.error().to_string().c_str());
            break;
        }
        files = captured->size();
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["gib"] = static_cast<double>(kCaptureBytes) / (1024.0 * 1024.0 * 1024.0);
    state.counters["peak_rss_mib"] = static_cast<double>(bench::status_kib("VmHWM")) / kMiB;
    state.counters["peak_over_start_mib"] = static_cast<double>(bench::status_kib("VmHWM") - before_kib) / kMiB;
}
BENCHMARK(DriftBaselineCapture)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(1));

// The baseline read inside the check's first lock hold, alone.
void LoadDriftBaseline(benchmark::State& state) {
    testing::TempFolder tmp{"drift-load-bench"};
    auto db = bench::open_lock_hold_db(tmp / "kestrune.db");
    std::vector<drift::BaselineEntry> entries;
    for (int i = 0; i < kCheckFiles; ++i) {
        entries.push_back({fmt::format("d{}/f{}.rs", i / kFilesPerFolder, i), 40, 1'700'000'000'000 + i,
                           std::string(64, 'a')});
    }
    auto held = db::lock_db(*db, "bench::load");
    if (!held || !drift::replace_drift_baseline(**held, "P", entries)) {
        state.SkipWithError("seeding failed");
        return;
    }
    for (auto _ : state) {
        auto loaded = drift::load_drift_baseline(**held, "P");
        if (!loaded || !*loaded) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(LoadDriftBaseline)->Unit(benchmark::kMillisecond);

void DedupeDriftEntries(benchmark::State& state) {
    std::vector<drift::DriftEntry> raw;
    raw.reserve(static_cast<std::size_t>(kRawHits));
    for (int i = 0; i < kRawHits; ++i) {
        const int finding = i % (kRawHits * 4 / 5);  // a fifth repeat an earlier finding
        raw.push_back(drift::DriftEntry{drift::DriftKind::Constraint,
                                        i % 3 == 0 ? drift::DriftSeverity::High : drift::DriftSeverity::Medium,
                                        fmt::format("rule {}: matched in src/f{}.rs:{}", finding % 50, finding, finding % 400),
                                        {drift::FileLineEvidence{fmt::format("src/f{}.rs", finding), static_cast<std::uint64_t>(finding % 400)}},
                                        fmt::format("constraints[{}]", i % 50)});
    }
    for (auto _ : state) {
        auto merged = drift::dedupe_drift_entries(raw);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(DedupeDriftEntries)->Unit(benchmark::kMillisecond);

}  // namespace
