// The real program's resident memory after load, measured from outside through real connections.
//   BM_MemoryAfterBodyLoad   48 clients send large bodies the API refuses or reads and refuses
//                            (over the 2 MiB limit, 1.5 MiB of wrong shape, nested arrays, random
//                            bytes) to the routes that read JSON; then nothing for 30 s.
//   BM_MemoryPerActivation   300 activations back and forth between two projects with a git
//                            repository each; then nothing for 30 s.
//   BM_MemoryAfterFuzzedBodies  30,000 requests of the route fuzz (tests/support/fuzzed_requests.hpp:
//                            every route of the table, hostile path values and bodies) from 4
//                            clients, with two linked projects seeded; then nothing for 30 s.
//   BM_MemoryAfterHalfOpenFlood  22,000 connections opened as fast as they connect, half sending a
//                            head that never ends and half nothing, at most 8,000 held at once;
//                            then all closed and nothing for 30 s. Default connection cap and
//                            head deadline.
// Counters (MiB): `start_mb` once booted and settled, `peak_mb` during the load, `after_mb` 30 s
// after it stopped and `kept_mb` = after - start, the figure against the aim (within 20 MB);
// per activation also `per_activation_kb` = kept / activations.
// KESTRUNE_BENCH_PROGRAM names another build of the program to start instead of this one's.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/blocking_http_client.hpp"
#include "../tests/support/fuzzed_requests.hpp"
#include "../tests/support/git_repo.hpp"
#include "../tests/support/half_open.hpp"
#include "../tests/support/temp_folder.hpp"
#include "platform/fd_limit.hpp"
#include "booted_program.hpp"
#include "build_paths.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

const int kClients = bench::sized(48, 2);
const int kBodiesPerClient = bench::sized(60, 2);
const int kActivations = bench::sized(300, 4);
const int kFuzzClients = 4;
const int kFuzzedPerClient = bench::sized(7'500, 10);
const std::size_t kFloodConnections = bench::sized<std::size_t>(22'000, 200);
// The flooding process's own descriptors: beyond this many it closes its oldest connection.
const std::size_t kFloodHolds = 8'000;
const auto kQuietAfterLoad = bench::smoke_run() ? 1s : 30s;
// Before the start figure is taken: boot's own workers settle.
const auto kSettleAfterBoot = bench::smoke_run() ? 1s : 10s;


// One booted program in a home of its own, and the calls the loads make.
class Subject {
public:
    Subject() : program_(folder_ / "home") {
        if (!program_.start()) {
            error = "the program did not boot";
            return;
        }
        auto capability = program_.ipc("get_ui_capability");
        if (!capability || capability->status != 200) {
            error = "the program did not boot";
            return;
        }
        capability_ = json::parse(capability->body).get<std::string>();
    }

    std::optional<testing::ClientResponse> call(const std::string& method, const std::string& target,
                                                const std::string& body = "",
                                                std::map<std::string, std::string> headers = {}) const {
        return program_.call(method, target, body, std::move(headers));
    }
    std::optional<testing::ClientResponse> page(const std::string& method, const std::string& path, const json& body = nullptr) const {
        return call(method, "/api/v1/internal" + path, body.is_null() ? "" : body.dump(),
                    {{"X-Kestrune-UI-Capability", capability_}});
    }

    // A project linked to a new repository of one commit; its id, or "".
    std::string linked_project(const std::string& name) {
        testing::GitRepo repo(folder_ / name);
        repo.write("src/main.py", "import os\n");
        repo.commit_all("first");
        auto created = page("POST", "/project", {{"name", name}, {"goal_statement", "measured"}});
        if (!created || created->status != 201) return "";
        const std::string id = json::parse(created->body).value("id", "");
        auto linked = page("PUT", "/project/" + id + "/local-path", {{"local_path", repo.dir().string()}});
        if (!linked || linked->status != 200) return "";
        seeded_ids_.push_back(id);
        seeded_tokens_.push_back(json::parse(created->body).value("mcp_token", ""));
        return id;
    }

    // What the fuzzed requests are made of; `ids` and their MCP tokens as `linked_project` seeded them.
    testing::FuzzSeeds fuzz_seeds() const { return {seeded_ids_, seeded_tokens_, program_.token(), capability_}; }
    std::uint16_t port() const { return program_.port(); }

    double resident_mb() const { return static_cast<double>(program_.process().resident_kib()) / 1024.0; }
    bool running() const { return program_.process().running(); }

    std::string error;

private:
    testing::TempFolder folder_{"bench-memory"};
    bench::BootedProgram program_;
    std::string capability_;
    std::vector<std::string> seeded_ids_;
    std::vector<std::string> seeded_tokens_;
};

// The bodies of the load: each is read up to the route's limit and refused (or read and refused).
std::vector<std::string> hostile_bodies() {
    std::mt19937_64 random(7);
    std::string random_bytes(512 * 1024, '\0');
    for (auto& c : random_bytes) c = static_cast<char>(random() & 0xFF);
    std::string numbers = R"({"client_name":[)";
    for (int i = 0; numbers.size() < 1'500'000; ++i) numbers += (i ? "," : "") + std::to_string(i);
    numbers += "]}";
    return {
        std::string(3 * 1024 * 1024, ' '),                                          // over the limit
        numbers,                                                                   // wrong shape, 1.5 MB
        R"({"name":")" + std::string(1'500'000, 'x') + R"(","goal_statement":7})",  // wrong type late
        std::string(100'000, '[') + std::string(100'000, ']'),                     // too deep
        random_bytes,
    };
}

const char* const kBodyRoutes[] = {"/api/v1/internal/project", "/api/v1/internal/context-nodes",
                                   "/api/v1/internal/task", "/api/v1/internal/decision"};

// Samples the program's resident memory every 100 ms while `load` runs; the peak in MiB.
template <typename Load>
double peak_during(const Subject& subject, Load load) {
    std::atomic<bool> done{false};
    double peak = subject.resident_mb();
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, subject.resident_mb());
            std::this_thread::sleep_for(100ms);
        }
    });
    load();
    done = true;
    sampler.join();
    return std::max(peak, subject.resident_mb());
}

void report(benchmark::State& state, double start, double peak, double after) {
    state.counters["start_mb"] = start;
    state.counters["peak_mb"] = peak;
    state.counters["after_mb"] = after;
    state.counters["kept_mb"] = after - start;
}

// False (the run marked failed) when the program did not boot.
bool booted(benchmark::State& state, const Subject& subject) {
    if (subject.error.empty()) return true;
    state.SkipWithError(subject.error.c_str());
    return false;
}

// Nothing for the quiet time, then the figures; false (the run marked failed) when the program
// ended meanwhile.
bool report_after_quiet(benchmark::State& state, const Subject& subject, double start, double peak) {
    std::this_thread::sleep_for(kQuietAfterLoad);
    if (!subject.running()) {
        state.SkipWithError("the program ended under the load");
        return false;
    }
    report(state, start, peak, subject.resident_mb());
    return true;
}

// `client(c)` on threads of their own for c in [0, clients); returns when all have.
template <typename Client>
void in_parallel(int clients, Client client) {
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) threads.emplace_back(client, c);
}

void BM_MemoryAfterBodyLoad(benchmark::State& state) {
    for (auto _ : state) {
        Subject subject;
        if (!booted(state, subject)) return;
        std::this_thread::sleep_for(kSettleAfterBoot);
        const double start = subject.resident_mb();
        const auto bodies = hostile_bodies();
        std::atomic<int> answered{0};
        const double peak = peak_during(subject, [&] {
            in_parallel(kClients, [&](int c) {
                for (int i = 0; i < kBodiesPerClient; ++i) {
                    const auto& body = bodies[static_cast<std::size_t>(c + i) % bodies.size()];
                    const char* route = kBodyRoutes[static_cast<std::size_t>(c * 7 + i) % std::size(kBodyRoutes)];
                    if (subject.call("POST", route, body)) ++answered;
                }
            });
        });
        if (!report_after_quiet(state, subject, start, peak)) return;
        state.counters["answered"] = answered.load();
    }
}
BENCHMARK(BM_MemoryAfterBodyLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MemoryPerActivation(benchmark::State& state) {
    for (auto _ : state) {
        Subject subject;
        if (!booted(state, subject)) return;
        const std::string first = subject.linked_project("first");
        const std::string second = subject.linked_project("second");
        if (first.empty() || second.empty()) {
            state.SkipWithError("the projects could not be made");
            return;
        }
        // One activation of each first, so that what every activation keeps for good is counted
        // from the start figure and not what the first one builds.
        subject.page("POST", "/active-project/" + first);
        subject.page("POST", "/active-project/" + second);
        std::this_thread::sleep_for(kSettleAfterBoot);
        const double start = subject.resident_mb();
        int activated = 0;
        const double peak = peak_during(subject, [&] {
            for (int i = 0; i < kActivations; ++i) {
                auto answer = subject.page("POST", "/active-project/" + (i % 2 == 0 ? first : second));
                if (answer && answer->status == 200) ++activated;
            }
        });
        std::this_thread::sleep_for(kQuietAfterLoad);
        const double after = subject.resident_mb();
        report(state, start, peak, after);
        state.counters["activations"] = activated;
        state.counters["per_activation_kb"] = activated > 0 ? (after - start) * 1024.0 / activated : 0;
    }
}
BENCHMARK(BM_MemoryPerActivation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MemoryAfterFuzzedBodies(benchmark::State& state) {
    for (auto _ : state) {
        Subject subject;
        if (!booted(state, subject)) return;
        if (subject.linked_project("first").empty() || subject.linked_project("second").empty()) {
            state.SkipWithError("the projects could not be made");
            return;
        }
        std::this_thread::sleep_for(kSettleAfterBoot);
        const double start = subject.resident_mb();
        const testing::FuzzBodies bodies;
        const auto routes = testing::fuzzable_routes();
        const auto seeds = subject.fuzz_seeds();
        std::atomic<int> answered{0};
        const double peak = peak_during(subject, [&] {
            in_parallel(kFuzzClients, [&](int c) {
                testing::RequestFuzzer fuzzer(bodies, 1000 + static_cast<std::uint64_t>(c));
                for (int i = 0; i < kFuzzedPerClient; ++i) {
                    auto request = fuzzer.next(routes, seeds);
                    if (subject.call(request.method, request.target, request.body, request.headers)) ++answered;
                }
            });
        });
        if (!report_after_quiet(state, subject, start, peak)) return;
        state.counters["answered"] = answered.load();
    }
}
BENCHMARK(BM_MemoryAfterFuzzedBodies)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MemoryAfterHalfOpenFlood(benchmark::State& state) {
    (void)platform::raise_open_file_limit();
    for (auto _ : state) {
        Subject subject;
        if (!booted(state, subject)) return;
        std::this_thread::sleep_for(kSettleAfterBoot);
        const double start = subject.resident_mb();
        const std::size_t holds = std::min<std::size_t>(kFloodHolds, platform::open_file_soft_limit() / 2);
        std::size_t opened = 0;
        const double peak = peak_during(subject, [&] {
            testing::HalfOpenFlood flood(subject.port(), holds);
            opened = flood.open(kFloodConnections);
        });
        if (!report_after_quiet(state, subject, start, peak)) return;
        state.counters["opened"] = static_cast<double>(opened);
    }
}
BENCHMARK(BM_MemoryAfterHalfOpenFlood)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
