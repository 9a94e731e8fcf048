// Throughput of secret redaction and upload scrubbing on texts of 1 MiB and 2 MiB: prose-like text
// with no secret, text dense with secrets, and texts built to make patterns search again from
// every start. The 2 MiB run of each shows whether a rule grows faster than the text (the ratio
// of the two times should stay near 2). BM_Rule runs each rule alone on 1 MiB, to show where the
// time of a whole pass goes.
#include <span>
#include <string>

#include <benchmark/benchmark.h>

#include "registration.hpp"
#include "services/redaction/credential_masks.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "services/redaction/rule_scan.hpp"
#include "services/redaction/secret_rules.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "smoke.hpp"

namespace {

// The unit of the text sizes: a MiB, a KiB in the smoke run.
const std::size_t kMiB = kestrune::bench::sized<std::size_t>(1024 * 1024, 1024);

std::string fill(std::size_t bytes, std::string_view piece) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

std::string no_hits(std::size_t bytes) {
    return fill(bytes,
                "The cache key is computed from the user id; the token count stays below the limit.\n"
                "const session = useSession(); if (session.user) { return render(props.password_hint); }\n"
                "See https://example.com/docs/api?page=2 for the mysql client and its options.\n");
}

std::string dense_hits(std::size_t bytes) {
    return fill(bytes,
                "db_password = \"hunter2hunter2\" api_key=AKIAABCDEFGHIJKLMNOP "
                "ghp_abcdefghijklmnopqrstuvwxyz0123456789 postgres://u:pw1@h/db "
                "Authorization: Bearer abcdefghijklmnop1234 https://bob:pa55@example.com/\n");
}

// Texts that make a naive reading of the rules search to the end of the text from every start.
std::string adversarial(std::size_t bytes, int kind) {
    switch (kind) {
        case 0: return fill(bytes, "-----BEGIN PRIVATE KEY-----\n") + "!";
        case 1: return fill(bytes, "mysql://a:");
        case 2: return fill(bytes, "mysql -p ");
        case 3: return fill(bytes, "a.b-c_");
        case 4: return fill(bytes, "pass_pass-");
        case 5: return fill(bytes, "a.a://b:");
        // Quoted strings continued over lines, each a value to read joined.
        case 6: return fill(bytes, "k = \"ab\\\ncd\" ");
        // Literals joined by "+", each pair one value to read; and one chain of adjacent literals
        // as long as the text.
        case 7: return fill(bytes, "k = \"ab\" + \"cd\"\n");
        case 8: return fill(bytes, "'ab' ");
        default: return "password = \"" + fill(bytes, "x");
    }
}

template <typename Scrub>
void run(benchmark::State& state, const std::string& text, Scrub scrub) {
    for (auto _ : state) {
        auto outcome = scrub(text);
        benchmark::DoNotOptimize(outcome.text().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RedactNoHits(benchmark::State& state) {
    run(state, no_hits(static_cast<std::size_t>(state.range(0)) * kMiB), kestrune::services::redaction::redact_secrets);
}
void BM_RedactDenseHits(benchmark::State& state) {
    run(state, dense_hits(static_cast<std::size_t>(state.range(0)) * kMiB),
        kestrune::services::redaction::redact_secrets);
}
void BM_ScrubNoHits(benchmark::State& state) {
    run(state, no_hits(static_cast<std::size_t>(state.range(0)) * kMiB),
        kestrune::services::redaction::scrub_for_upload);
}
void BM_ScrubDenseHits(benchmark::State& state) {
    run(state, dense_hits(static_cast<std::size_t>(state.range(0)) * kMiB),
        kestrune::services::redaction::scrub_for_upload);
}
void BM_ScrubAdversarial(benchmark::State& state) {
    run(state, adversarial(static_cast<std::size_t>(state.range(1)) * kMiB, static_cast<int>(state.range(0))),
        kestrune::services::redaction::scrub_for_upload);
}

void BM_Rule(benchmark::State& state, const kestrune::services::redaction::RuleSpec& rule, const std::string& text) {
    using namespace kestrune::services::redaction;
    const auto compiled = compile_rule_table(std::span(&rule, 1), redaction_rules_log());
    run(state, text, [&](std::string_view input) {
        RuleScan scan(input);
        scan.run(compiled, redaction_rules_log());
        return std::move(scan).finish();
    });
}

void register_rule_benchmarks() {
    using namespace kestrune::services::redaction;
    static const std::string quiet = no_hits(kMiB);
    static const std::string dense = dense_hits(kMiB);
    for (auto table : {redaction_rules(), upload_rules(), credential_mask_rules()}) {
        for (const RuleSpec& rule : table) {
            for (auto [kind, text] : {std::pair{"no_hits", &quiet}, std::pair{"dense_hits", &dense}}) {
                const std::string name = "BM_Rule/" + std::string(rule.name) + "/" + kind;
                benchmark::RegisterBenchmark(name.c_str(), [&rule, text](benchmark::State& state) {
                    BM_Rule(state, rule, *text);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
}

BENCHMARK(BM_RedactNoHits)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactDenseHits)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubNoHits)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubDenseHits)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubAdversarial)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2}})->Unit(benchmark::kMillisecond);
const kestrune::bench::LateRegistration kRuleBenchmarks(register_rule_benchmarks);

}  // namespace
