// Serving cost of the embedded page: every request decompresses its asset anew (nothing is
// cached), so the decode time of each asset of this build's table is the figure to watch; the
// whole answer for the page itself (lookup, decode, policy header) is measured too.
#include <string>

#include <benchmark/benchmark.h>

#include "app/builtin_config.hpp"
#include "app/web_assets.hpp"
#include "registration.hpp"
#include "shell/page_assets.hpp"

namespace {

using kestrune::app::AssetTable;
using kestrune::app::EmbeddedAsset;

void decode_asset(benchmark::State& state, const EmbeddedAsset* asset) {
    for (auto _ : state) {
        auto bytes = kestrune::app::brotli_decode(asset->stored, asset->unpacked_size);
        if (!bytes) state.SkipWithError("the stored stream does not decode");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * asset->unpacked_size));
    state.counters["stored_bytes"] = static_cast<double>(asset->stored.size());
}

void serve_page(benchmark::State& state) {
    const auto context = kestrune::app::build_app_context(AssetTable(kestrune::app::embedded_web_assets()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrune::shell::serve_page_asset(context->assets, context->config.security, "/", "http://127.0.0.1:1"));
    }
}

void register_asset_benchmarks() {
    for (const EmbeddedAsset& asset : kestrune::app::embedded_web_assets()) {
        benchmark::RegisterBenchmark(("BM_Decode" + std::string(asset.key)).c_str(), decode_asset, &asset)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_ServePage", serve_page)->Unit(benchmark::kMicrosecond);
}
const kestrune::bench::LateRegistration kAssetBenchmarks(register_asset_benchmarks);

}  // namespace
