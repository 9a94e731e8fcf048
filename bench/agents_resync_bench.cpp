// Boot re-synchronisation of 50 projects with 7 installed agents each: what one pass adds to boot
// and how long it holds its locks.
//
// Each project is a git repository whose files the integrations write: Claude Code and GitHub
// Copilot are their real integrations (sharing `.mcp.json`); the five other agents are stand-ins
// writing their own MCP files (at their real paths) through the same token-file writer, with the
// same git-tracking and .gitignore checks.
//   BM_ResyncUnchanged  the usual boot: same port, nothing drifted, nothing written
//   BM_ResyncNewPort    a boot on a new port: every agent file rewritten
// Counters: ms per pass; the longest hold of one project's mutex (its seven connects, measured
// around them); `db_holds_over_1ms`, the main-lock holds that lasted longer than a millisecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <git2.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/agents/claude_integration.hpp"
#include "integrations/agents/copilot_integration.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "logging/log.hpp"
#include "services/agents/agents_service.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using integrations::AgentKind;
using Clock = std::chrono::steady_clock;

const int kProjects = kestrune::bench::sized(50, 2);
constexpr std::uint16_t kPort = 40000;

// The MCP file each stand-in agent writes, where its real integration keeps it.
std::string_view stand_in_file(AgentKind kind) {
    // The default branch answers for any kind not listed, so a new kind would share the .gemini
    // file. Claude Code and Copilot do not get here, because world() gives them their real
    // integrations.
    switch (kind) {
        case AgentKind::Codex: return ".codex/config.toml";
        case AgentKind::Cursor: return ".cursor/mcp.json";
        case AgentKind::OpenCode: return ".opencode/opencode.json";
        case AgentKind::Antigravity: return ".agents/mcp_config.json";
        default: return ".gemini/settings.json";
    }
}

// Stands in for a real integration with a single file per agent. connect compares the file with
// the text it wants and either runs the checks alone or writes; nothing is kept between calls
// except the kind, so one instance serves all projects.
class StandInIntegration final : public integrations::AgentIntegration {
public:
    explicit StandInIntegration(AgentKind kind) : kind_(kind) {}
    AgentKind kind() const override { return kind_; }
    std::vector<integrations::ManagedFile> managed_files(const fs::path& root) const override {
        return {{root / stand_in_file(kind_), integrations::ManagedFileRole::McpConfig}};
    }
    integrations::IntegrationResult<integrations::AgentInstallResult> connect(
        const integrations::ConnectContext& context) const override {
        integrations::AgentInstallResult result;
        result.agent = kind_;
        // Doubled braces are fmt escapes for single ones. Only the port and the token vary, so
        // moving from port 40000 to 40001 changes the url and makes the comparison below fail,
        // which leads to a write. The text is compared as bytes and not parsed here, so the same
        // JSON serves every file name.
        const std::string wanted = fmt::format(
            R"({{"mcpServers":{{"kestrune":{{"url":"http://127.0.0.1:{}/mcp","headers":{{"Authorization":"Bearer {}","X-Kestrune-Managed":"1"}}}}}}}})",
            context.port, context.mcp_token);
        // The read has two layers: it can fail, or succeed without content. Both cases, like
        // differing text, fall through to the write below.
        auto before = integrations::read_file_inside_root(context.root, context.root / stand_in_file(kind_));
        if (before && *before && **before == wanted) {
            // Matching content does not end the work: the tracking check and the .gitignore entry
            // still run, so an unchanged pass pays for them too. A refusal from either one fails
            // the connect even though the file itself is right.
            if (auto tracked = integrations::refuse_tracked_token_file(context.root, stand_in_file(kind_), "x"); !tracked) {
                return std::unexpected(tracked.error());
            }
            if (auto ignored = integrations::add_gitignore_entry(context.root, stand_in_file(kind_)); !ignored) {
                return std::unexpected(ignored.error());
            }
            // files_written stays empty here, which tells the caller that the agent's file was
            // left alone.
            return result;
        }
        auto written = integrations::write_token_file(context.root, stand_in_file(kind_), wanted, "x",
                                                      integrations::TokenContent::Holds);
        if (!written) return std::unexpected(written.error());
        // Recorded only after the write succeeded; a failed write has already returned its error.
        result.files_written.push_back(context.root / stand_in_file(kind_));
        return result;
    }
    integrations::IntegrationResult<integrations::AgentUninstallResult> disconnect(
        const integrations::ConnectContext&) const override {
        return integrations::AgentUninstallResult{kind_, {}, false, {}};
    }
    integrations::AgentDetection detect(const fs::path&) const override { return {}; }
    bool installed(const fs::path& root) const override {
        // The error_code overload makes a failed lookup count as not installed instead of
        // throwing.
        std::error_code ec;
        return fs::exists(root / stand_in_file(kind_), ec);
    }

private:
    AgentKind kind_;
};

// Times one project's walk: from the first agent's connect to the end of the last one's.
struct HoldClock {
    // Guards the two members below. The wrappers reach them through a reference, which is why
    // their const connect can still update them.
    std::mutex mutex;
    // Keyed by project id and overwritten at each walk, so it grows to one entry per project
    // however many passes run.
    std::map<std::string, Clock::time_point> started;
    // run_passes sets this back to zero before its loop, so spans measured during the installs or
    // an earlier run do not leak into the counter.
    Clock::duration longest{};
};

// Wraps an integration and forwards every call, adding a clock reading to connect. Only the first
// and the last agent of the resync order are wrapped: one instance stamps the start, the other
// measures the end, and the unwrapped agents between them fall inside the span.
class Timed final : public integrations::AgentIntegration {
public:
    Timed(std::shared_ptr<const integrations::AgentIntegration> inner, HoldClock& clock, bool first)
        : inner_(std::move(inner)), clock_(clock), first_(first) {}
    AgentKind kind() const override { return inner_->kind(); }
    std::vector<integrations::ManagedFile> managed_files(const fs::path& root) const override {
        return inner_->managed_files(root);
    }
    integrations::IntegrationResult<integrations::AgentInstallResult> connect(
        const integrations::ConnectContext& context) const override {
        // The start is stamped before the inner connect, so the first agent's own work counts. The
        // lock is released before that work begins, so the clock does not make projects wait for
        // one another.
        if (first_) {
            std::lock_guard lock(clock_.mutex);
            clock_.started[context.project_id] = Clock::now();
        }
        auto result = inner_->connect(context);
        // Reached only by the wrapper of the last agent. It relies on the first agent's connect
        // having run earlier for the same project, since the subtraction needs that project's
        // start time in the map.
        if (!first_) {
            std::lock_guard lock(clock_.mutex);
            clock_.longest = std::max(clock_.longest, Clock::now() - clock_.started[context.project_id]);
        }
        return result;
    }
    integrations::IntegrationResult<integrations::AgentUninstallResult> disconnect(
        const integrations::ConnectContext& context) const override {
        return inner_->disconnect(context);
    }
    integrations::AgentDetection detect(const fs::path& root) const override { return inner_->detect(root); }
    bool installed(const fs::path& root) const override { return inner_->installed(root); }

private:
    std::shared_ptr<const integrations::AgentIntegration> inner_;
    HoldClock& clock_;
    bool first_;
};

// Member order matters, because destruction runs backwards: the service goes first, then the clock
// its wrappers refer to, then the database, and last the folder holding the files.
struct World {
    testing::TempFolder dir{"bench-resync"};
    std::shared_ptr<db::DbMutex> db;
    HoldClock clock;
    std::unique_ptr<services::agents::AgentsService> service;
};

// Creates a repository with one indexed file and no commit. The README gives the index an entry,
// while the agent files written later stay untracked.
void init_repository(const fs::path& root) {
    fs::create_directories(root);
    std::FILE* readme = std::fopen((root / "README.md").c_str(), "w");
    std::fputs("# project\n", readme);
    std::fclose(readme);
    git_repository* repo = nullptr;
    git_index* index = nullptr;
    if (git_repository_init(&repo, root.c_str(), 0) != 0 || git_repository_index(&index, repo) != 0 ||
        git_index_add_bypath(index, "README.md") != 0 || git_index_write(index) != 0) {
        std::abort();
    }
    git_index_free(index);
    git_repository_free(repo);
}

// Destroyed at exit, which removes its folder.
World& world() {
    // Built once, on the first call, and shared by both benchmarks. run_passes calls world() ahead
    // of its loop, so the setup is not timed. The World lives on the heap, so the clock address
    // given to the wrappers stays valid when the pointer is returned.
    static const std::unique_ptr<World> made = [] {
        auto w = std::make_unique<World>();
        auto conn = db::Connection::open(w->dir / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        // libgit2 must be initialised before any other call to it, so this precedes the first
        // init_repository.
        git_libgit2_init();
        for (int i = 0; i < kProjects; ++i) {
            const fs::path root = w->dir / fmt::format("project-{:02}", i);
            init_repository(root);
            if (!conn->execute("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES (?1, 'P', 'g', ?2)",
                               fmt::format("p{:02}", i), fmt::format("token-{:02}", i)) ||
                !conn->execute("INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)", fmt::format("p{:02}", i),
                               root.string())) {
                std::abort();
            }
        }
        // Holds over a millisecond are logged, and counted below.
        w->db = std::make_shared<db::DbMutex>(std::move(*conn), std::chrono::milliseconds(1));

        integrations::AgentIntegrations table;
        for (AgentKind kind : integrations::kResyncOrder) {
            std::shared_ptr<const integrations::AgentIntegration> inner;
            if (kind == AgentKind::ClaudeCode) {
                inner = std::make_shared<integrations::agents::ClaudeIntegration>();
            } else if (kind == AgentKind::Copilot) {
                inner = std::make_shared<integrations::agents::CopilotIntegration>();
            } else {
                inner = std::make_shared<StandInIntegration>(kind);
            }
            const bool first = kind == integrations::kResyncOrder.front();
            const bool last = kind == integrations::kResyncOrder.back();
            // If the kind is the last one, first is false, which selects the measuring side of
            // Timed.
            table.add(first || last ? std::make_shared<Timed>(inner, w->clock, first) : inner);
        }
        w->service = std::make_unique<services::agents::AgentsService>(w->db, nullptr, std::move(table));
        // Every agent is installed in every project before a pass runs, so the resync has files to
        // find.
        for (int i = 0; i < kProjects; ++i) {
            for (AgentKind kind : integrations::kResyncOrder) {
                if (!w->service->install(kind, fmt::format("p{:02}", i), kPort, {})) std::abort();
            }
        }
        return w;
    }();
    return *made;
}

void run_passes(benchmark::State& state, bool new_port) {
    World& w = world();
    logging::Capture capture;
    std::uint64_t drift = 0;
    std::uint64_t resynced = 0;
    std::uint16_t port = kPort;
    w.clock.longest = {};
    for (auto _ : state) {
        // Starting from 40000, the passes of one run use 40001, 40000, 40001 and so on, so two
        // consecutive passes never ask for the same port.
        if (new_port) port = port == kPort ? kPort + 1 : kPort;
        const auto report = w.service->resync_all(port, new_port);
        drift += report.drift_repaired;
        resynced += report.resynced;
        if (!report.warnings.empty()) state.SkipWithError(report.warnings.front().c_str());
    }
    std::int64_t holds_over_1ms = 0;
    // The one millisecond threshold was given to the DbMutex in world(); here the records are
    // merely counted, and one without a held_ms field is left out.
    for (const auto& record : capture.find("db lock held too long")) {
        const auto* held = logging::find_field(record, "held_ms");
        if (held) ++holds_over_1ms;
    }
    // An average per pass: 50 projects with seven agents each give 350 when all are resynced. The
    // drift counter below is a total over all passes instead.
    state.counters["integrations_per_pass"] = static_cast<double>(resynced) / static_cast<double>(state.iterations());
    state.counters["drift_repaired"] = static_cast<double>(drift);
    state.counters["longest_project_hold_ms"] =
        std::chrono::duration<double, std::milli>(w.clock.longest).count();
    state.counters["db_holds_over_1ms"] = static_cast<double>(holds_over_1ms);
}

void BM_ResyncUnchanged(benchmark::State& state) { run_passes(state, false); }
void BM_ResyncNewPort(benchmark::State& state) { run_passes(state, true); }

// Wall time, so waiting for the disk counts as well as processor time.
BENCHMARK(BM_ResyncUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResyncNewPort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
