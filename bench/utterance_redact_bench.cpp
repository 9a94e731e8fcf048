// The credential patterns of the utterance redaction on 16 KiB texts built to make a pattern
// search again from every start (the longest agent text the recorder scans is 16 KiB), and on
// the same kind of text of 32 KiB: a linear pattern takes about twice as long on the longer one,
// a quadratic one four times.
//
// BM_CredentialPattern runs one rule alone over one crafted text, in its written form and in the
// form that runs (form=written / form=scan; rules without a scan form run as written).
// BM_RedactUtterance is the whole redaction of a crafted text as the recorder calls it.
#include <string>

#include <benchmark/benchmark.h>

#include "services/utterance_scan/credential_rules.hpp"
#include "services/utterance_scan/scope_creep.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "util/regex.hpp"

namespace {

using namespace kestrune;
namespace utterance_scan = services::utterance_scan;

constexpr std::size_t kKiB = 1024;

std::string fill(std::size_t bytes, std::string_view piece) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

// Crafted texts, one aimed at each credential rule in table order.
std::string crafted(int kind, std::size_t bytes) {
    switch (kind) {
        case 0: return fill(bytes, "a") + "@";                         // a scheme run that never reaches "://"
        case 1: return "authorization: " + fill(bytes, "x");          // a header value to the end
        case 2: return fill(bytes, "bearer ");                         // credentials that never reach 16
        default: return fill(bytes, "-a") + "=";                       // names that never end in a key word
    }
}

enum Form : int { kWritten = 0, kScan = 1 };

void BM_CredentialPattern(benchmark::State& state) {
    const auto rule = utterance_scan::credential_rule_table()[static_cast<std::size_t>(state.range(0))];
    const std::string_view pattern =
        state.range(2) == kScan && !rule.scan_pattern.empty() ? rule.scan_pattern : rule.pattern;
    auto regex = utterance_scan::compile_pattern_list(pattern);
    if (!regex) {
        state.SkipWithError("the pattern does not compile");
        return;
    }
    const std::string text = crafted(static_cast<int>(state.range(1)), static_cast<std::size_t>(state.range(3)) * kKiB);
    int gave_up = 0;
    for (auto _ : state) {
        kestrune::util::RegexMatches matches(*regex, text, kestrune::util::TextIs::ValidUtf8);
        kestrune::util::SearchStatus status;
        while ((status = matches.next()) == kestrune::util::SearchStatus::Found) {
        }
        gave_up += status == kestrune::util::SearchStatus::GaveUp;
    }
    state.counters["gave_up"] = gave_up > 0 ? 1 : 0;
}

void BM_RedactUtterance(benchmark::State& state) {
    const std::string text = crafted(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) * kKiB);
    for (auto _ : state) benchmark::DoNotOptimize(utterance_scan::redact_utterance(text));
}

BENCHMARK(BM_CredentialPattern)
    ->ArgNames({"rule", "text", "form", "KiB"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}, {kWritten, kScan}, {16, 32}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactUtterance)->ArgNames({"text", "KiB"})->ArgsProduct({{0, 1, 2, 3}, {16, 32}})->Unit(benchmark::kMillisecond);

}  // namespace
