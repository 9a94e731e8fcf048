// Reading a stored snapshot body back into its records, as a rollback does before it changes a row.
//   BM_ReadSnapshotBody   a body of about 50 MB (one project, under 1 MB, in the smoke run) written
//                         by the snapshot writer from projects with realistic plan texts: each 8 phases,
//                         400 tasks, 40 decisions, 6 hooks, 200 context nodes, 300 edges and 100
//                         file mappings.
// Counters: `text_MiB` (the body), `peak_over_start_MiB` (the resident high-water mark during the
// read minus the resident size before it, the body already resident; the kernel's peak counter is
// reset first and freed heap is trimmed between runs), `peak_ratio` ((text + peak over start) /
// text; the goal is under 2), `records_MiB` (heap the read records hold when the read returns) and
// `allocations` per read.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "allocation_count.hpp"
#include "db/rollback/snapshot_read.hpp"
#include "process_memory.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
namespace q = db::queries;

const std::size_t kTargetBytes = bench::sized<std::size_t>(50u << 20, 200u << 10);

std::string row_id(std::string_view kind, std::size_t project, std::size_t n) {
    // 32 lowercase hex characters, like the database's own ids.
    return fmt::format("{:0>8x}{:0>8x}{:0>16x}", std::hash<std::string_view>{}(kind) & 0xffffffffu, project, n);
}

// Prose of about `length` bytes with the quotes and line breaks that plan texts hold.
std::string prose(std::size_t seed, std::size_t length) {
    static constexpr std::string_view kWords[] = {"the", "parser", "reads", "\"quoted\"", "records", "in", "one",
                                                  "pass,", "without", "a", "tree;\n", "each", "member", "by", "name."};
    std::string out;
    for (std::size_t i = seed; out.size() < length; ++i) {
        out += kWords[(i * 7) % std::size(kWords)];
        out += ' ';
    }
    return out;
}

constexpr std::string_view kStamp = "2026-03-14T09:26:53.589Z";

void add_project(q::ProjectState& s, std::size_t p) {
    const std::string pid = row_id("project", p, 0);
    s.projects.push_back(q::SnapshotProject{pid, fmt::format("Project {}", p), prose(p, 300), prose(p + 1, 200),
                                            R"({"language":"rust","pins":{"tokio":"1.37"}})",
                                            R"(["no unsafe","no network in tests"])", R"(["mobile app"])",
                                            "generic-mcp", std::nullopt, true, std::string(kStamp), std::string(kStamp),
                                            row_id("token", p, 0), std::nullopt});
    for (std::size_t ph = 0; ph < 8; ++ph) {
        s.phases.push_back(q::Phase{row_id("phase", p, ph), pid, fmt::format("Phase {}", ph),
                                    static_cast<std::int64_t>(ph), "active", prose(ph, 400), prose(ph + 2, 200),
                                    prose(ph + 3, 120), R"(["api","docs"])", "[]", std::string(kStamp),
                                    std::string(kStamp), R"(["src/api/**","docs/**"])"});
    }
    for (std::size_t t = 0; t < 400; ++t) {
        s.tasks.push_back(q::SnapshotTask{row_id("task", p, t), row_id("phase", p, t % 8), fmt::format("Task {}", t),
                                          "pending", prose(t, 500), R"(["keep the API stable"])", prose(t + 5, 150),
                                          "[]", std::string(kStamp), std::string(kStamp),
                                          static_cast<std::int64_t>(t), std::nullopt});
    }
    for (std::size_t d = 0; d < 40; ++d) {
        s.decisions.push_back(q::Decision{row_id("decision", p, d), pid, row_id("task", p, d), prose(d, 120),
                                          prose(d + 1, 250), prose(d + 2, 100), "agent", std::string("claude"),
                                          std::string(kStamp), R"(["left-pad"])"});
    }
    for (std::size_t h = 0; h < 6; ++h) {
        q::Hook hook;
        hook.id = row_id("hook", p, h);
        hook.project_id = pid;
        hook.name = fmt::format("Hook {}", h);
        hook.trigger_event = "pre_tool_use";
        hook.tool_filter = "Bash";
        hook.action = "warn";
        hook.drift_threshold = "medium";
        hook.fail_mode = "open";
        hook.priority = static_cast<std::int64_t>(h);
        hook.install_targets = {"claude", "codex"};
        hook.created_at = kStamp;
        s.hooks.push_back(std::move(hook));
    }
    for (std::size_t n = 0; n < 200; ++n) {
        s.context_nodes.push_back(q::SnapshotContextNode{row_id("node", p, n), pid, fmt::format("Node {}", n), "rule",
                                                         "project", "", prose(n, 1200), true, std::nullopt,
                                                         std::nullopt, std::string(kStamp), std::string(kStamp)});
    }
    for (std::size_t e = 0; e < 300; ++e) {
        s.context_edges.push_back(q::SnapshotContextEdge{row_id("edge", p, e), row_id("node", p, e % 200),
                                                         row_id("node", p, (e + 1) % 200), "related_to", "auto",
                                                         0.75, std::nullopt, R"({"co_edit":3})", std::string(kStamp)});
    }
    for (std::size_t m = 0; m < 100; ++m) {
        s.file_mappings.push_back(q::SnapshotFileMapping{row_id("mapping", p, m), pid, fmt::format("src/mod{}/**", m),
                                                         row_id("node", p, m), std::string(kStamp)});
    }
}

// A body of about the target size: as many projects as one project's share of the text allows.
std::string snapshot_body() {
    q::ProjectState state;
    add_project(state, 0);
    std::string body;
    services::snapshots::serialize_spec_snapshot_body(state, body);
    const std::size_t projects = std::max<std::size_t>(1, (kTargetBytes + body.size() - 1) / body.size());
    for (std::size_t p = 1; p < projects; ++p) add_project(state, p);
    body.clear();
    services::snapshots::serialize_spec_snapshot_body(state, body);
    return body;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_ReadSnapshotBody(benchmark::State& state) {
    const std::string body = snapshot_body();
    malloc_trim(0);
    long peak_over_start = 0;
    std::size_t records = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const long start = bench::status_kib("VmRSS:");
        const std::size_t heap_before = heap_in_use();
        const std::uint64_t allocations_before = bench::allocations_on_this_thread();
        bench::reset_peak_rss();
        auto read = db::rollback::read_snapshot_state(body);
        peak_over_start = std::max(peak_over_start, bench::status_kib("VmHWM:") - start);
        records = heap_in_use() - heap_before;
        allocations = bench::allocations_on_this_thread() - allocations_before;
        if (!read) {
            state.SkipWithError(read.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(read->tasks.data());
        state.PauseTiming();
        read = {};
        malloc_trim(0);
        state.ResumeTiming();
    }
    const double text_mib = static_cast<double>(body.size()) / (1 << 20);
    const double peak_mib = static_cast<double>(peak_over_start) / 1024;
    state.counters["text_MiB"] = text_mib;
    state.counters["peak_over_start_MiB"] = peak_mib;
    state.counters["peak_ratio"] = (text_mib + peak_mib) / text_mib;
    state.counters["records_MiB"] = static_cast<double>(records) / (1 << 20);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadSnapshotBody)->Iterations(bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
