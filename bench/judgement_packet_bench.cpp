// Building and hashing the judgement packet of a ticket with 2,000 touched files, each changed by
// two of the ticket's commits in a real repository:
//   BM_JudgementPacketBuildAndHash/diffs:D   the build (upload hygiene of every path and text, the
//                                            first 40 files' patches read through libgit2, caps,
//                                            fit) and the packet hash; D = 0 without diffs.
// Aim: under 50 ms with diffs.
// The packet store's retention, under the main database lock:
//   BM_PacketRetentionPass/packets:N         one pass over a project of N uncited packets used
//                                            between one hour and ninety days ago, together 250 MiB
//                                            by their stored sizes (the bodies themselves are small:
//                                            the pass reads sizes, never bodies), pruned to the
//                                            200 MiB cap; the time is the lock hold.
//   BM_PacketSweepAtStart/projects:N         the start-up sweep over N projects of 20 packets each,
//                                            with its 15 ms pause after every project.
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/packet_hash.hpp"
#include "services/judgement/packet_store.hpp"
#include "services/judgement/packet_sweep.hpp"
#include "smoke.hpp"
#include "util/time.hpp"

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

constexpr std::int64_t kStoreBytes = 250LL * 1024 * 1024;

void run_or_abort(db::Connection& connection, const std::string& sql) {
    if (auto done = connection.execute_batch(sql); !done) {
        fmt::print(stderr, "{}\n", done.error().to_string());
        std::abort();
    }
}

std::shared_ptr<db::DbMutex> packet_store_db(const testing::TempFolder& folder) {
    auto conn = db::Connection::open(folder / "kestrune.db");
    if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
    return std::make_shared<db::DbMutex>(std::move(*conn));
}

// `count` packets of the project, used between two hours and eighty days before now.
std::string seed_packets(const std::string& project_id, std::int64_t count, std::int64_t bytes_each) {
    return fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {1}) "
        "INSERT INTO zerk_packet (project_id, packet_hash, body, bytes, last_used_at) "
        "SELECT '{0}', printf('%064x', i), CAST('{{}}' AS BLOB), {2}, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 hours', '-' || (i % 1900) || ' hours') FROM k;",
        project_id, count, bytes_each);
}

void BM_PacketRetentionPass(benchmark::State& state) {
    const std::int64_t packets = bench::sized<std::int64_t>(state.range(0), 100);
    testing::TempFolder folder("packet-retention-bench");
    auto db = packet_store_db(folder);
    std::uint64_t deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto held = db::db_lock_guard(*db, "bench::seed");
            run_or_abort(*held.guard, "DELETE FROM project; INSERT INTO project (id, name, goal_statement) "
                                      "VALUES ('P', 'P', 'g');" + seed_packets("P", packets, kStoreBytes / packets));
        }
        const std::string now = util::time::now_rfc3339_millis();
        state.ResumeTiming();
        auto held = db::db_lock_guard(*db, "bench::retention");
        auto pass = services::judgement::run_packet_retention(*held.guard, "P", now,
                                                              services::judgement::kPacketStoreCapBytes);
        if (!pass) state.SkipWithError(pass.error().to_string().c_str());
        else deleted = *pass;
    }
    state.counters["deleted"] = static_cast<double>(deleted);
}

BENCHMARK(BM_PacketRetentionPass)->ArgName("packets")->Arg(10'000)->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(5));

void BM_PacketSweepAtStart(benchmark::State& state) {
    const std::int64_t projects = bench::sized<std::int64_t>(state.range(0), 3);
    testing::TempFolder folder("packet-sweep-bench");
    auto db = packet_store_db(folder);
    std::uint64_t deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto held = db::db_lock_guard(*db, "bench::seed");
            std::string sql = "DELETE FROM project;";
            for (std::int64_t p = 0; p < projects; ++p) {
                // A fresh id per round: the once-an-hour throttle would skip a project seen before.
                const auto id = fmt::format("P{}-{}", p, state.iterations());
                sql += fmt::format("INSERT INTO project (id, name, goal_statement) VALUES ('{0}', '{0}', 'g');", id);
                sql += seed_packets(id, 20, 1'000'000);
            }
            run_or_abort(*held.guard, sql);
        }
        state.ResumeTiming();
        deleted = services::judgement::zerk_packet_sweep(*db, std::stop_token{});
    }
    state.counters["deleted"] = static_cast<double>(deleted);
}

BENCHMARK(BM_PacketSweepAtStart)->ArgName("projects")->Arg(100)->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(2));

}  // namespace
