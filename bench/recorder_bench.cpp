// Hook commands as an agent runs them (`sh -c`, Node start included), and the digest rebuild.
//   BM_NodeFloor               `node -e "0"`: the start-up every hook run pays, for comparison
//   BM_RecorderWrite/up|down   one PostToolUse Write recorder run with the program's API up, and
//                              with nothing listening on the manifest's port; aim < 150 ms
//   BM_RecorderBashInput64k    a Bash PostToolUse whose input is 64 KiB
//   BM_RecorderEdit4MiB        an Edit of a 4 MiB file (the file is hashed)
//   BM_RecorderPatch50         an apply_patch with 50 headers (each file hashed)
//   BM_GateDecision/plain|copilot  the confirmation hook's "ask" for a 64 KiB multi-segment
//                              command, without and with the Copilot session round trip
//   BM_SessionReader10k        the Claude Code session reader printing a ~10 KB envelope
//   BM_DigestWrite             build and write one project's digest (200 decisions, a 1500-
//                              character overview, Claude Code and Gemini CLI installed)
//   BM_DigestBoot100           the same for 100 projects, as boot does under one lock hold
// Process runs report p50/p95 (milliseconds) as counters beside the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "../tests/integrations/recorder/hook_harness.hpp"
#include "../tests/support/held_port.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/schema/main_migrations.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelope_readers.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/risky_command_gate.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using kestrune::testing::FakeLocalApi;
using kestrune::testing::TempFolder;
using kestrune::testing::HeldPort;

// Runs the command once per iteration; the mean is Google Benchmark's, p50/p95 are counters.
void run_hook(benchmark::State& state, const std::string& command, const std::string& input,
              const std::filesystem::path& home) {
    // One sample per process run, in whole or fractional milliseconds as the harness reports them;
    // sorted after the loop for the percentiles.
    std::vector<double> ms;
    for (auto _ : state) {
        const auto run = kestrune::testing::run_shell(command, input, home);
        if (run.exit_code != 0) state.SkipWithError("hook command failed");
        ms.push_back(static_cast<double>(run.elapsed.count()));
        // The library expects seconds here, hence the division by 1000. The value counts only for
        // benchmarks registered with UseManualTime, so each caller of run_hook needs that setting;
        // otherwise the mean would come from the library's own clock and include the harness's
        // work.
        state.SetIterationTime(static_cast<double>(run.elapsed.count()) / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        // Integer indexes into the sorted samples: 30 runs give index 15 for p50 and 30 * 95 / 100
        // = 28 for p95, the second slowest. With 20 runs p95 is index 19, the slowest. The
        // multiplication must come first, since 95 / 100 alone is 0.
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
}

// Members are built in declaration order before the constructor body runs, so the API already has
// its port when the program files that name it are written into the home folder.
struct Home {
    TempFolder home{"bench-recorder-home"};
    TempFolder work{"bench-recorder-work"};
    FakeLocalApi api;
    Home() { kestrune::testing::write_program_files(home.path(), api.port()); }
};

// Built on first use and shared by all the hook benchmarks until the process ends. Files, API
// answers and the manifest's port therefore carry over from one benchmark to the next, and a
// benchmark that changes the port has to put it back.
Home& shared_home() {
    static Home home;
    return home;
}

// Runs none of the recorder's code, so the difference between another hook's figure and this one
// is roughly what its script adds.
void BM_NodeFloor(benchmark::State& state) {
    run_hook(state, "node -e \"0\"", "", shared_home().home.path());
}
BENCHMARK(BM_NodeFloor)->Iterations(kestrune::bench::iterations(30))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecorderWrite(benchmark::State& state) {
    Home& h = shared_home();
    const bool up = state.range(0) == 1;
    // Kept as a local for the whole function so that the port stays reserved while the hooks run.
    // It is made in both cases, but its number is used only when `up` is false.
    const HeldPort refusing;
    kestrune::testing::write_program_files(h.home.path(), up ? h.api.port() : refusing.port());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the first hook starts. The input names the file relatively, and its "cwd" points at this
    // folder.
    std::ofstream(h.work / "a.txt") << "hello\n";
    const std::string input = nlohmann::json{{"session_id", "s1"}, {"tool_name", "Write"},
                                             {"tool_input", {{"file_path", "a.txt"}, {"content", "hello\n"}}},
                                             {"cwd", h.work.path().string()}}
                                  .dump();
    run_hook(state, *integrations::recorder::recorder_command("bench", "claude", "post_tool_use"), input, h.home.path());
    // Points the shared home back at the API. Without this, the benchmarks that run after the
    // refused case would also meet a port where nothing listens, and their figures would measure
    // that instead.
    kestrune::testing::write_program_files(h.home.path(), h.api.port());
}
BENCHMARK(BM_RecorderWrite)->ArgName("up")->Arg(1)->Arg(0)->Iterations(kestrune::bench::iterations(30))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecorderBashInput64k(benchmark::State& state) {
    Home& h = shared_home();
    // The command is 65,536 characters and the tool's output another 8,192. No file is named, so
    // the case is about the size of the input.
    const std::string input = nlohmann::json{{"session_id", "s1"}, {"tool_name", "Bash"},
                                             {"tool_input", {{"command", std::string(65536, 'e')}}},
                                             {"tool_response", {{"stdout", std::string(8192, 'o')}}}}
                                  .dump();
    run_hook(state, *integrations::recorder::recorder_command("bench", "claude", "post_tool_use"), input, h.home.path());
}
BENCHMARK(BM_RecorderBashInput64k)->Iterations(kestrune::bench::iterations(20))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecorderEdit4MiB(benchmark::State& state) {
    Home& h = shared_home();
    // 4 << 20 is 4,194,304 bytes, written once before timing. The input below carries just the
    // path, so the content has to come from disk.
    std::ofstream(h.work / "big.bin", std::ios::binary) << std::string(4 << 20, 'b');
    const std::string input = nlohmann::json{{"session_id", "s1"}, {"tool_name", "Edit"},
                                             {"tool_input", {{"file_path", "big.bin"}}}, {"cwd", h.work.path().string()}}
                                  .dump();
    run_hook(state, *integrations::recorder::recorder_command("bench", "claude", "post_tool_use"), input, h.home.path());
}
BENCHMARK(BM_RecorderEdit4MiB)->Iterations(kestrune::bench::iterations(20))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecorderPatch50(benchmark::State& state) {
    Home& h = shared_home();
    // The patch text and its 50 files grow together, one header per file. At 20,000 bytes each,
    // the files hold 1,000,000 bytes in all. The hunks do not match the files' content; here the
    // patch is just text in the hook's input and nothing applies it.
    std::string patch = "*** Begin Patch\n";
    for (int i = 0; i < 50; ++i) {
        std::ofstream(h.work / fmt::format("f{}.txt", i)) << std::string(20000, 'x');
        patch += fmt::format("*** Update File: f{}.txt\n@@\n-a\n+b\n", i);
    }
    const std::string input = nlohmann::json{{"session_id", "s1"}, {"tool_name", "apply_patch"},
                                             {"tool_input", {{"command", patch}}}, {"cwd", h.work.path().string()}}
                                  .dump();
    run_hook(state, *integrations::recorder::recorder_command("bench", "codex", "post_tool_use"), input, h.home.path());
}
BENCHMARK(BM_RecorderPatch50)->Iterations(kestrune::bench::iterations(20))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GateDecision(benchmark::State& state) {
    Home& h = shared_home();
    // Each round adds 42 characters, so the loop ends after 1,548 rounds at 65,016. The quoted
    // "step; done" holds a semicolon that does not separate commands, beside real separators of
    // three kinds.
    std::string command;
    while (command.size() < 65000) command += "echo 'step; done' && ls -la src | grep x; ";
    // The risky part comes last, behind all the harmless segments, so a reader working from the
    // front has to get through the whole text. The full command is 65,044 characters.
    command += "git push --force origin main";
    nlohmann::json input = {{"session_id", "s1"}, {"tool_name", "Bash"}, {"permission_mode", "default"},
                            {"tool_input", {{"command", command}}}};
    // The two cases differ in one field: with 1 the input has a timestamp and no transcript path,
    // with 0 the reverse. The API's answer is set before the hook runs, and the hook can reach it
    // because the shared manifest names the API's port.
    if (state.range(0) == 1) {
        input["timestamp"] = "2025-01-01T00:00:00Z";
        h.api.answer("/api/v1/internal/hook/session-agent", 200, R"({"agent":"claude"})");
    } else {
        input["transcript_path"] = "/t.jsonl";
    }
    run_hook(state, integrations::recorder::wrap_node_command(integrations::recorder::risky_command_gate_script()),
             input.dump(), h.home.path());
}
BENCHMARK(BM_GateDecision)->ArgName("copilot_check")->Arg(0)->Arg(1)->Iterations(kestrune::bench::iterations(20))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SessionReader10k(benchmark::State& state) {
    Home& h = shared_home();
    const std::filesystem::path root = h.work.path();
    // Must come before the write below, as a file stream does not create missing folders.
    std::filesystem::create_directories(root / ".kestrune" / "hooks");
    // The path comes from the same helper with the same root, agent and event that the reader
    // command gets, so both mean one file. The text is 10,000 characters; the envelope around it
    // adds a little more.
    std::ofstream(integrations::hook_envelope_path(root, "claude", "session_start"))
        << integrations::recorder::render_envelope(integrations::recorder::session_start_envelope(std::string(10000, 'd')));
    run_hook(state, integrations::recorder::envelope_reader_command(root, "claude", "session_start", true),
             R"({"session_id":"s1","transcript_path":"/t"})", h.home.path());
}
BENCHMARK(BM_SessionReader10k)->Iterations(kestrune::bench::iterations(20))->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- digest ----

std::string digest_seed(int projects) {
    // fmt turns doubled braces into single ones and {0} into the project count. The helper table
    // holds 1 to 200, so at most 200 projects can be made, named p1 upwards. The unfiltered join
    // gives each project 200 decisions: 100 projects make 20,000. Decision 1 is the newest, one
    // minute old, and every fourth one has a forbids entry. The raw string keeps both backslashes
    // in the pattern, which JSON reads as one. The script opens its own transaction, so it cannot
    // run inside another, which SQLite would refuse.
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
    INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < 200) SELECT v FROM k;
    INSERT INTO project (id, name, goal_statement, tech_stack, constraints)
        SELECT 'p' || value, 'Project ' || value, 'Ship the product',
               '[{{"language":"TypeScript","source":"apps/web/package.json","classified":{{"build":["vite build"],"testing":["vitest"]}}}}]',
               '["No network calls", {{"constraint":"No eval","pattern":"eval\\("}}]'
        FROM seq WHERE value <= {0};
    INSERT INTO decision_log (project_id, decision, rationale, made_by, forbids, created_at)
        SELECT p.id, 'Decision ' || s.value || '. It binds every module of the system in a long sentence.',
               'Because the rationale is long enough to matter in the budget of the digest text.', 'user',
               CASE s.value % 4 WHEN 0 THEN '["x"]' ELSE '[]' END, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || s.value || ' minutes')
        FROM project p, seq s;
    INSERT INTO context_node (project_id, name, type, scope_level, content)
        SELECT id, '__kestrune_architecture_overview', 'spec', 'project', printf('%.1600c', 'a') FROM project;
    COMMIT;
    DROP TABLE temp.seq;
)sql", projects);
}

// The connection is optional because it can be filled only after the constructor body has opened,
// migrated and seeded the database. It is declared after the folder, so it is destroyed first.
// roots[0] belongs to project p1, roots[1] to p2, and so on.
struct DigestDb {
    TempFolder dir{"bench-digest"};
    std::optional<db::Connection> connection;
    std::vector<std::filesystem::path> roots;
    explicit DigestDb(int projects) {
        auto conn = db::Connection::open(dir / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        if (auto seeded = conn->execute_batch(digest_seed(projects)); !seeded) {
            fmt::print(stderr, "seed: {}\n", seeded.error().to_string());
            std::abort();
        }
        connection.emplace(std::move(*conn));
        for (int i = 1; i <= projects; ++i) {
            const auto root = dir / fmt::format("root{}", i);
            std::filesystem::create_directories(root / ".kestrune" / "hooks");
            // These files stand for the installed hooks: one event for claude, two for gemini.
            // Their folder is created just above, since the streams would not create it.
            std::ofstream(integrations::hook_envelope_path(root, "claude", "user_prompt_submit")) << "{}";
            std::ofstream(integrations::hook_envelope_path(root, "gemini", "user_prompt_submit")) << "{}";
            std::ofstream(integrations::hook_envelope_path(root, "gemini", "session_start")) << "{}";
            roots.push_back(root);
        }
    }
};

void BM_DigestWrite(benchmark::State& state) {
    // No iteration count is fixed for this benchmark, so the library may call the function several
    // times to find one; the static database is seeded only in the first call.
    static DigestDb db(1);
    for (auto _ : state) integrations::digest::write_session_digest(*db.connection, db.roots[0], "p1", true);
}
BENCHMARK(BM_DigestWrite)->Unit(benchmark::kMillisecond);

void BM_DigestBoot100(benchmark::State& state) {
    // The same number sizes the database and bounds the loop below, so every index has a root and
    // a project.
    static const int projects = kestrune::bench::sized(100, 3);
    static DigestDb db(projects);
    for (auto _ : state) {
        for (int i = 0; i < projects; ++i) {
            // Roots count from 0 and project ids from 1, hence i + 1. One iteration covers all
            // projects, so the figure divided by their number compares with BM_DigestWrite.
            integrations::digest::write_session_digest(*db.connection, db.roots[i], fmt::format("p{}", i + 1), true);
        }
    }
}
BENCHMARK(BM_DigestBoot100)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(3));

}  // namespace
