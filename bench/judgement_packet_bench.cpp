// Building and hashing the judgement packet of a ticket with 2,000 touched files, each changed by
// two of the ticket's commits in a real repository:
//   BM_JudgementPacketBuildAndHash/diffs:D   the build (upload hygiene of every path and text, the
//                                            first 40 files' patches read through libgit2, caps,
//                                            fit) and the packet hash; D = 0 without diffs.
// Aim: under 50 ms with diffs.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/packet_hash.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using services::judgement::ZerkPacketInput;

struct TicketRepo {
    testing::TempFolder folder{"packet-bench"};
    testing::GitRepo repo{folder / "repo"};
    ZerkPacketInput input;
};

std::unique_ptr<TicketRepo> make_ticket(int files) {
    auto ticket = std::make_unique<TicketRepo>();
    auto& input = ticket->input;
    for (int i = 0; i < files; ++i) {
        const auto path = fmt::format("src/module{}/file{}.rs", i % 50, i);
        ticket->repo.write(path, fmt::format("fn f{}() {{\n    let a = {};\n}}\n", i, i));
        input.files.push_back(path);
    }
    const auto first = ticket->repo.commit_all("add the modules");
    for (int i = 0; i < files; ++i) {
        ticket->repo.write(input.files[i], fmt::format("fn f{}() {{\n    let a = {};\n    let b = a + 1;\n}}\n", i, i));
    }
    const auto second = ticket->repo.commit_all("extend the modules");
    for (const auto& path : input.files) {
        input.file_commits[path] = {{first, "add the modules"}, {second, "extend the modules"}};
    }
    input.receipt_id = "R";
    input.project_id = "P";
    input.name = "Extend every module";
    input.spec = std::string(4'000, 's') + " token AKIAABCDEFGHIJKLMNOP";
    input.acceptance_criteria = "- every module extended\n- tests pass\n- no secrets committed";
    input.constraints = "[]";
    input.commit_messages = {"add the modules", "extend the modules"};
    input.repo_root = ticket->repo.dir().string();
    return ticket;
}

void BM_JudgementPacketBuildAndHash(benchmark::State& state) {
    static const auto ticket = make_ticket(bench::sized(2'000, 50));
    auto input = ticket->input;
    input.send_diffs = state.range(0) != 0;
    for (auto _ : state) {
        auto packet = services::judgement::build_zerk_packet(input, "");
        auto hash = services::judgement::compute_packet_hash(packet);
        benchmark::DoNotOptimize(hash);
    }
    const auto packet = services::judgement::build_zerk_packet(input, "");
    std::size_t diffed = 0;
    for (const auto& entry : packet.unexplained) diffed += entry.change ? 1 : 0;
    state.counters["packet_bytes"] = static_cast<double>(services::receipt::serialize_zerk_packet(packet).size());
    state.counters["entries"] = static_cast<double>(packet.unexplained.size());
    state.counters["with_change"] = static_cast<double>(diffed);
}

BENCHMARK(BM_JudgementPacketBuildAndHash)->ArgName("diffs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
