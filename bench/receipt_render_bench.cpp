// Hash and text of the largest receipt the caps allow: every one of the seven report texts runs
// into its 16,000-character cap (long names, more items than any list shows, long paths, facts,
// findings and commit messages). One iteration computes the content hash and renders the report,
// as a stored version does; `report_chars` is the size of the rendered texts.
#include <benchmark/benchmark.h>

#include <string>

#include "services/receipt/content_hash.hpp"
#include "services/receipt/render.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::services::receipt;

// Appends whole words until the text has at least `size` characters, so it can run up to four
// over: "intent" with 600 gives 6 + 119 * 5 = 601. A stem that is already long enough comes back
// unchanged.
std::string long_text(std::string_view stem, std::size_t size) {
    std::string out(stem);
    while (out.size() < size) out += " word";
    return out;
}

struct MaximalReceipt {
    ReceiptInputs inputs;
    ReceiptBody body;
};

// Each item adds one entry to every list of the inputs and the body, so `items` scales them all
// together.
MaximalReceipt maximal_receipt(int items) {
    MaximalReceipt r;
    ReceiptInputs& in = r.inputs;
    in.project_id = "P";
    in.task_id = "T";
    // One character more than the 16,000-character cap, so the name alone overfills a text that
    // would show it whole.
    in.task_name = std::string(16001, 'n');
    in.phase_name = long_text("phase", 300);
    in.phase_status = "active";
    in.window_start = "2025-01-01T00:00:00.000Z";
    in.claims_json = R"({"files_touched":["a"],"out_of_scope":["b"]})";
    for (int i = 0; i < items; ++i) {
        // The index comes before the 400-character filler, so paths differ near their start. Item
        // 0 gives 4 + 1 + 1 + 400 + 3 = 409 characters.
        const std::string path = "src/" + std::to_string(i) + "/" + std::string(400, 'p') + ".rs";
        in.touched_paths.push_back(path);
        kestrune::db::queries::WorkIntent intent;
        intent.intent_text = long_text("intent", 600);
        intent.declared_at = "2025-01-01T00:00:00.000Z";
        in.intents.push_back(intent);
        ChangeEventRow event;
        event.file_path = path;
        // Starting at 1000000 keeps the number at seven digits, so all hashes have 17 characters
        // and differ within the first seven: item 3 gives "1000003abcdef0123".
        event.git_commit_hash = std::to_string(1000000 + i) + "abcdef0123";
        event.commit_message = long_text("commit", 400);
        event.diff_insertions = i;
        event.diff_deletions = i;
        in.change_events.push_back(event);
        r.body.unexplained.push_back(path);
        // The added "c" makes the ending ".rsc", so no claimed path equals a touched or
        // unexplained one.
        r.body.claimed.push_back(path + "c");
        r.body.facts.push_back(ReceiptFact{long_text("structural fact", 500), {path, path}, std::nullopt});
        r.body.detector.push_back(DriftEntry{DriftKind::Scope, DriftSeverity::High, long_text("finding", 500), {}, std::nullopt});
    }
    // The values are matched by position, so their order must follow the struct's fields. The
    // third and fourth grow with the lists; the first two stay at 9.
    r.body.sources = ReceiptSources{9, 9, static_cast<std::uint64_t>(items), static_cast<std::uint64_t>(items), true};
    return r;
}

void BM_ReceiptHashAndRenderAtTheCaps(benchmark::State& state) {
    // Built once before the loop, so the cost of making these long strings stays out of the
    // figure.
    const auto receipt = maximal_receipt(kestrune::bench::sized(200, 60));
    std::size_t chars = 0;
    for (auto _ : state) {
        auto hash = receipt_content_hash(receipt.inputs, receipt.body, ReceiptProposal::Review, "deterministic-v1");
        auto certificate = render_receipt_certificate(receipt.inputs, receipt.body, ReceiptProposal::Review,
                                                      "2025-01-02T00:00:00.000Z");
        // Assigned, not added up, so the counter shows one report however many iterations run. The
        // edge cases are optional and count as 0 when absent.
        chars = certificate.definitions.size() + certificate.premises.size() + certificate.analysis.size() +
                certificate.edge_cases.value_or("").size() + certificate.counterexample.size() +
                certificate.formal_conclusion.size() + certificate.answer.size();
        benchmark::DoNotOptimize(hash);
        benchmark::DoNotOptimize(certificate);
    }
    state.counters["report_chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_ReceiptHashAndRenderAtTheCaps)->Unit(benchmark::kMillisecond);

// The two halves apart, to see which one a slower figure comes from.
void BM_ReceiptRenderAtTheCaps(benchmark::State& state) {
    // The same sizes as in the combined run above, so the figures can be set side by side.
    const auto receipt = maximal_receipt(kestrune::bench::sized(200, 60));
    for (auto _ : state) {
        auto certificate = render_receipt_certificate(receipt.inputs, receipt.body, ReceiptProposal::Review,
                                                      "2025-01-02T00:00:00.000Z");
        benchmark::DoNotOptimize(certificate);
    }
}
BENCHMARK(BM_ReceiptRenderAtTheCaps)->Unit(benchmark::kMillisecond);

void BM_ReceiptHashAtTheCaps(benchmark::State& state) {
    const auto receipt = maximal_receipt(kestrune::bench::sized(200, 60));
    for (auto _ : state) {
        // The hash is given no build time, while the renderer is; the string at the end goes to
        // the hash alone.
        auto hash = receipt_content_hash(receipt.inputs, receipt.body, ReceiptProposal::Review, "deterministic-v1");
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(BM_ReceiptHashAtTheCaps)->Unit(benchmark::kMillisecond);

}  // namespace
