// Throughput of the strict reader and the exact writer on a request-sized document, and the
// reader on one wide object (ordered and sorted trees must both stay linear in the member count).
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "smoke.hpp"

namespace {

std::string sample_document() {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    auto& items = doc["items"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 1000; ++i) {
        items.push_back({{"id", i}, {"path", "src/module_" + std::to_string(i) + ".cpp"}, {"score", i * 0.125},
                         {"tags", {"a", "b\n", "日本"}}, {"ok", i % 2 == 0}});
    }
    return doc.dump();
}

void BM_ParseOrdered(benchmark::State& state) {
    const std::string text = sample_document();
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::util::json::parse_ordered(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOrdered);

// One object of `count` members with distinct keys.
std::string wide_object(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += "\"key_" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

const int kWideMembers = kestrune::bench::sized(80'000, 100);

void BM_ParseWideObjectOrdered(benchmark::State& state) {
    const std::string text = wide_object(kWideMembers);
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::util::json::parse_ordered(text));
    state.SetItemsProcessed(state.iterations() * kWideMembers);
}
BENCHMARK(BM_ParseWideObjectOrdered)->Unit(benchmark::kMillisecond);

void BM_ParseWideObjectSorted(benchmark::State& state) {
    const std::string text = wide_object(kWideMembers);
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::util::json::parse(text));
    state.SetItemsProcessed(state.iterations() * kWideMembers);
}
BENCHMARK(BM_ParseWideObjectSorted)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    const auto tree = nlohmann::ordered_json::parse(sample_document());
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::util::json::write(tree));
}
BENCHMARK(BM_WriteCompact);

void BM_FormatDouble(benchmark::State& state) {
    double x = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::util::json::format_double(x));
        x *= 1.0001;
    }
}
BENCHMARK(BM_FormatDouble);

}  // namespace
