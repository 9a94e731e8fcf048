// One very large commit reaching the change record through the running pieces: the real git
// monitor polls a real repository whose HEAD gained a commit of N files, sends one record per file
// on the real change channel, and the real change consumer stores them; meanwhile the developer
// writes a file that the real file watcher of the same root reports on the same channel.
//
//   LargeCommitIngest/N   N = files in the commit (10k, 40k). Time = the monitor's start to the
//                         commit's last row stored (the poll, the diff, delivery and storage).
//                         Counters: `rows_per_s`; `live_ms`, from the developer's write (made
//                         once half of the commit's rows are stored) to that file's row, which
//                         includes the watcher's 100 ms quiet period; `live_behind_rows`, the
//                         commit rows still unstored when the live row landed.
//   LargeCommitIngest/N/1 the same commit as a rename of a folder of N files (N deletions and N
//                         additions before rename detection).
// Each run stores into a fresh database; rows are counted every 10 ms under the main lock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/monitor/file_watcher.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/git_monitor.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace monitor = services::monitor;
namespace vcs = services::vcs;

constexpr int kFilesPerDir = 200;
constexpr auto kCountEvery = 10ms;
constexpr auto kGiveUpAfter = 600s;

std::string gen_path(std::string_view top, int i) {
    return fmt::format("{}/d{}/f{}.txt", top, i / kFilesPerDir, i % kFilesPerDir);
}

// A repository whose HEAD is one commit of `files` new files (or, with `rename`, a commit that moves
// a folder of that many files), made by one `git fast-import` run.
struct Repository {
    testing::TempFolder tmp{"bench-large-commit"};
    fs::path root = tmp / "project";
    vcs::CommitId base, head;
    std::int64_t records = 0;  // what one poll makes of the commit

    Repository(int files, bool rename) {
        testing::GitRepo repo(root);
        repo.write("README.md", "# bench\n");
        repo.commit_all("base");
        std::string stream;
        auto commit = [&](std::string_view message, long long when, auto&& body) {
            stream += fmt::format("commit refs/heads/main\ncommitter Dev One <dev@example.com> {} +0000\n", when);
            stream += fmt::format("data {}\n{}\nfrom refs/heads/main^0\n", message.size(), message);
            body();
            stream += "\n";
        };
        auto add_all = [&](std::string_view top) {
            for (int i = 0; i < files; ++i) {
                const std::string content = fmt::format("file {}\n", i);
                stream += fmt::format("M 100644 inline {}\ndata {}\n{}\n", gen_path(top, i), content.size(), content);
            }
        };
        if (rename) {
            commit("vendored", 1700000100, [&] { add_all("vendor"); });
            run_import(repo, stream);
            stream.clear();
            repo.git("reset -q --hard");
        }
        base = *vcs::CommitId::parse(repo.head());
        if (rename) {
            commit("move vendor", 1700000200, [&] { stream += "R vendor third_party\n"; });
        } else {
            commit("generated", 1700000200, [&] { add_all("gen"); });
        }
        run_import(repo, stream);
        head = *vcs::CommitId::parse(repo.head());
        auto polled = vcs::poll_head_commits(root, "p1", base, [](const vcs::CommitId&) { return false; }, nullptr);
        if (!polled) std::abort();
        records = static_cast<std::int64_t>(polled->changes.size());
    }

    static void run_import(testing::GitRepo& repo, const std::string& stream) {
        const fs::path file = repo.dir().parent_path() / "import.stream";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << stream;
        repo.git("fast-import --quiet --force < '" + file.string() + "'");
        fs::remove(file);
    }
};

Repository& repository(int files, bool rename) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Repository>> made;
    auto& slot = made[{files, rename}];
    if (!slot) slot = std::make_unique<Repository>(files, rename);
    return *slot;
}

std::shared_ptr<db::DbMutex> fresh_database(const fs::path& file, const fs::path& root) {
    fs::remove(file);
    auto conn = db::Connection::open(file);
    if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
    const std::string seed = "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'Bench', '');"
                             "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + root.string() + "');";
    if (!conn->execute_batch(seed)) std::abort();
    return std::make_shared<db::DbMutex>(std::move(*conn));
}

struct Counts {
    std::int64_t commit_rows = 0;
    bool live_row = false;
};

Counts count_rows(db::DbMutex& db, const std::string& commit, const std::string& live_path) {
    auto held = db::db_lock_guard(db, "bench::count");
    auto commit_rows = held.guard->query_value("SELECT COUNT(*) FROM change_event WHERE git_commit_hash = ?1", commit);
    auto live = held.guard->query_value("SELECT COUNT(*) FROM change_event WHERE file_path = ?1", live_path);
    if (!commit_rows || !*commit_rows || !live || !*live) std::abort();
    return {std::get<std::int64_t>(**commit_rows), std::get<std::int64_t>(**live) > 0};
}

void LargeCommitIngest(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const bool rename = state.range(1) != 0;
    Repository& repo = repository(files, rename);
    const std::string commit = repo.head.hex();
    const std::int64_t expected = repo.records;
    double live_ms = 0, live_behind = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = fresh_database(repo.tmp / "kestrune.db", repo.root);
        const std::string live_path = fmt::format("notes/live-{}.txt", run++);
        auto [sender, receiver] = monitor::make_change_channel();
        std::jthread consumer([&db, receiver = std::move(receiver)](std::stop_token stop) mutable {
            services::changes::run_change_consumer({db, nullptr, nullptr, {}}, receiver, stop);
        });
        auto watcher = monitor::start_file_watcher(
            monitor::FileWatcherSettings{repo.root, "p1", monitor::build_ignore_set(repo.root)}, sender);
        if (!watcher) std::abort();
        core::WorkerSet workers;
        state.ResumeTiming();

        const auto start = Clock::now();
        auto started = vcs::start_git_monitor(
            workers, vcs::GitMonitorConfig{repo.root, "p1", std::nullopt, 60s, repo.base}, sender);
        if (!started || !*started) std::abort();
        std::optional<Clock::time_point> written, seen;
        std::int64_t behind = 0;
        Counts counts;
        while (counts.commit_rows < expected || !seen) {
            std::this_thread::sleep_for(kCountEvery);
            counts = count_rows(*db, commit, live_path);
            if (!written && counts.commit_rows >= expected / 2) {
                fs::create_directories(repo.root / "notes");
                std::ofstream(repo.root / live_path) << "written by the developer\n";
                written = Clock::now();
            }
            if (written && !seen && counts.live_row) {
                seen = Clock::now();
                behind = expected - counts.commit_rows;
            }
            if (Clock::now() - start > kGiveUpAfter) {
                state.SkipWithError("rows missing");
                break;
            }
        }
        if (counts.commit_rows > expected) state.SkipWithError("commit rows stored twice");

        state.PauseTiming();
        if (written && seen) live_ms = std::chrono::duration<double, std::milli>(*seen - *written).count();
        live_behind = static_cast<double>(behind);
        started->reset();
        (*watcher)->stop();
        workers.stop_all(10s);
        consumer.request_stop();
        consumer.join();
        fs::remove(repo.root / live_path);
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(expected) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(expected);
    state.counters["live_ms"] = live_ms;
    state.counters["live_behind_rows"] = live_behind;
    state.SetLabel(rename ? "folder rename" : "new files");
}
// The smoke run makes one commit of new files and one folder rename, each a repository to build.
void commit_shapes(benchmark::internal::Benchmark* b) {
    if (kestrune::bench::smoke_run()) {
        b->Args({100, 0})->Args({100, 1});
        return;
    }
    b->Args({10'000, 0})->Args({40'000, 0})->Args({40'000, 1});
}
BENCHMARK(LargeCommitIngest)
    ->Apply(commit_shapes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kestrune::bench::iterations(2));

// The two halves of the above on their own: the monitor's read of the repository (the range walk,
// the commit's diff and one record per file) and the consumer storing records already queued.
void LargeCommitPoll(benchmark::State& state) {
    Repository& repo = repository(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto polled = vcs::poll_head_commits(repo.root, "p1", repo.base, [](const vcs::CommitId&) { return false; }, nullptr);
        if (!polled) state.SkipWithError(polled.error().to_string().c_str());
        benchmark::DoNotOptimize(polled);
    }
    state.counters["rows"] = static_cast<double>(repo.records);
}
BENCHMARK(LargeCommitPoll)
    ->Args({kestrune::bench::sized(40'000, 100), 0})
    ->Args({kestrune::bench::sized(40'000, 100), 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kestrune::bench::iterations(2));

void LargeCommitStore(benchmark::State& state) {
    Repository& repo = repository(static_cast<int>(state.range(0)), false);
    auto polled = vcs::poll_head_commits(repo.root, "p1", repo.base, [](const vcs::CommitId&) { return false; }, nullptr);
    if (!polled) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = fresh_database(repo.tmp / "kestrune.db", repo.root);
        auto records = polled->changes;
        state.ResumeTiming();
        auto [sender, receiver] = monitor::make_change_channel();
        std::thread producer([&records, sender = std::move(sender)]() mutable {
            for (auto& record : records) sender.send(std::move(record));
        });
        services::changes::run_change_consumer({db, nullptr, nullptr, {}}, receiver, std::stop_token{});
        producer.join();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(repo.records) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(LargeCommitStore)->Arg(kestrune::bench::sized(40'000, 100))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(2));

}  // namespace
