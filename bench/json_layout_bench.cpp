// The format-keeping renderer on large files: a 5 MB settings-like file with one leaf changed, and
// one item appended to an array of 100,000 items; the strict gate that reads such a file, for
// scale. Time per render and heap allocations per render (operator new is replaced below to count).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "allocation_count.hpp"
#include "integrations/json_layout.hpp"
#include "integrations/strict_json.hpp"
#include "smoke.hpp"

namespace {

using kestrune::bench::allocations_on_this_thread;
using namespace kestrune;

const std::size_t kLargeFileBytes = kestrune::bench::sized<std::size_t>(5 * 1024 * 1024, 16 * 1024);
const std::size_t kLongArrayItems = kestrune::bench::sized<std::size_t>(100'000, 100);

// A pretty-printed file of hook-like entries with strings, numbers in several forms and nesting,
// grown until it passes `bytes`.
std::string large_settings_file(std::size_t bytes) {
    std::string text = "{\n  \"version\": 1,\n  \"entries\": [\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ",\n";
        text += fmt::format(
            "    {{\n      \"name\": \"entry-{0}\",\n      \"command\": \"node -e \\\"run({0})\\\"\",\n"
            "      \"timeout\": {1}.50,\n      \"tags\": [\"a\", \"b\", {0}],\n      \"on\": {2}\n    }}",
            i, i % 30, i % 2 == 0 ? "true" : "false");
    }
    return text + "\n  ]\n}\n";
}

std::string long_array_file(std::size_t items) {
    std::string text = "{\"list\": [";
    for (std::size_t i = 0; i < items; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{{\"id\": {}, \"v\": \"item\"}}", i);
    }
    return text + "]}\n";
}

void count_allocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs_per_render"] =
        benchmark::Counter(static_cast<double>(allocations_on_this_thread() - before), benchmark::Counter::kAvgIterations);
}

void BM_StrictJsonCheck5MB(benchmark::State& state) {
    const std::string text = large_settings_file(kLargeFileBytes);
    for (auto _ : state) benchmark::DoNotOptimize(integrations::strict_json_check(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictJsonCheck5MB)->Unit(benchmark::kMillisecond);

void BM_Render5MBOneLeafChanged(benchmark::State& state) {
    const integrations::JsonText old = integrations::strict_json_check(large_settings_file(kLargeFileBytes)).value();
    integrations::OrderedJson edited = old.value();
    auto& entries = *(*edited.as_object())[1].value.as_array();
    auto& middle = *entries[entries.size() / 2].as_object();
    middle[0].value = integrations::OrderedJson("renamed");
    const std::uint64_t before = allocations_on_this_thread();
    for (auto _ : state) benchmark::DoNotOptimize(integrations::render_json_text(old, edited));
    count_allocations(state, before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * old.text().size()));
}
BENCHMARK(BM_Render5MBOneLeafChanged)->Unit(benchmark::kMillisecond);

void BM_RenderAppendTo100kItemArray(benchmark::State& state) {
    const integrations::JsonText old = integrations::strict_json_check(long_array_file(kLongArrayItems)).value();
    integrations::OrderedJson edited = old.value();
    auto& list = *(*edited.as_object())[0].value.as_array();
    list.push_back(integrations::OrderedJson(integrations::OrderedJson::Object{{"id", integrations::OrderedJson::integer(kLongArrayItems)}, {"v", "new"}}));
    const std::uint64_t before = allocations_on_this_thread();
    for (auto _ : state) benchmark::DoNotOptimize(integrations::render_json_text(old, edited));
    count_allocations(state, before);
}
BENCHMARK(BM_RenderAppendTo100kItemArray)->Unit(benchmark::kMillisecond);

}  // namespace
