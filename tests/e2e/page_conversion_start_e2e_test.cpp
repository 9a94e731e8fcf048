// The first start on a main database that a version before the small pages left with 4 KiB pages,
// as a user meets it: the program answers while it converts the file (an agent's hook calls are
// taken and recorded, health and the page say a conversion is running), and on a disk without room
// for the copy it does not try and its boot report says why.
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "e2e/recorder_write.hpp"
#include "startup/start_hook_journal.hpp"
#include "support/eventually.hpp"
#include "support/libgit_repo.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProgramHome;
using testing::RunningProgram;

// Enough rows that the conversion takes a second or more, so that a call lands while it runs.
constexpr int kLedgerRows = 100000;
// More calls of one project than the hook routes' admission lets through at once (its backlog of
// 3 s at 50 a second): a start that passed them all on at once had most of them refused.
constexpr int kBurstCalls = 200;
constexpr int kOldPageBytes = 4096;

class PageConversionStartE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("README.md", "# readme\n");
        repo_.commit_all("first");
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
        first.stop();
        // The file as the version before left it: a connected project, a long write ledger, 4 KiB pages.
        // The pages are given while the file is small and the rows go in after: a VACUUM of the
        // filled file cost more CPU than the rest of the seed.
        auto conn = db::Connection::open(main_db());
        ASSERT_TRUE(conn) << conn.error().to_string();
        const std::string root = repo_.path().string();
        auto seeded = conn->execute_batch(
            "PRAGMA journal_mode = DELETE; PRAGMA page_size = " + std::to_string(kOldPageBytes) + "; VACUUM;"
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + root + "');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kLedgerRows) + ")"
            " INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts, worktree_root, path_raw)"
            " SELECT lower(hex(randomblob(16))), 'p1', 'seed-' || (i % 20), 'Edit', 'src/f' || (i % 2000) || '.ts',"
            " printf('%040x', i), 'file', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 days', '+' || i || ' seconds'),"
            " '" + root + "', 'src/f' || (i % 2000) || '.ts' FROM n;"
            "PRAGMA journal_mode = WAL;");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    fs::path main_db() const { return home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db"; }

    std::optional<testing::ClientResponse> hook_call(const RunningProgram& app, const std::string& session) const {
        return app.request("POST", "/api/v1/internal/hook/tool-use",
                           {{"X-Kestrune-Local-Token", app.api_token()}, {"Content-Type", "application/json"}},
                           json{{"project_id", "p1"}, {"agent", "claude"}, {"event", "PostToolUse"},
                                {"payload", {{"session_id", session}, {"cwd", repo_.path().string()}}}}
                               .dump());
    }

    // An agent's Write call through the installed recorder command.
    void recorder_call(const std::string& session, const std::string& file) const {
        e2e::recorder_write("p1", session, repo_.path() / file, repo_.path(), home_.home());
    }

    // Waits until health says the start converts; false when it answered 200 first.
    static bool wait_converting(const RunningProgram& app) {
        bool converting = false;
        testing::poll_until([&] {
            auto health = app.get("/api/v1/health");
            if (!health || health->status != 503) return health && health->status == 200;
            converting = json::parse(health->body, nullptr, false).value("status", "") == "converting";
            return converting;
        });
        return converting;
    }

    std::int64_t stored_sessions(const std::string& like) const {
        auto conn = db::Connection::open(main_db());
        if (!conn) return -1;
        return std::stoll(testing::query_rows(*conn, "SELECT COUNT(*) FROM agent_session WHERE id LIKE '" + like + "'").at(0));
    }

    std::int64_t page_bytes() const {
        auto conn = db::Connection::open(main_db());
        return conn ? std::stoll(testing::query_rows(*conn, "PRAGMA page_size").at(0)) : 0;
    }

    ProgramHome home_;
    testing::LibgitRepo repo_{home_.root() / "repo"};
};

// Health says what runs from the first moments; an agent's call made then, through the installed
// recorder command (which gives up after a few seconds and says nothing), is answered and, once the
// database is open, recorded, and so is every call of a burst larger than the hook routes take at
// once; a caller without the token gets no such welcome.
TEST_F(PageConversionStartE2eTest, AnAgentsHookCallDuringTheConversionIsAnsweredAndRecorded) {
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_serving()) << app.stderr_text();
    json converting = json::object();
    ASSERT_TRUE(testing::poll_until([&] {
        auto health = app.get("/api/v1/health");
        if (!health || health->status != 503) return health && health->status == 200;
        converting = json::parse(health->body, nullptr, false);
        return converting.is_object() && converting.value("status", "") == "converting";
    })) << app.stderr_text();
    ASSERT_EQ(converting.value("status", ""), "converting") << "health answered only once the database was open";
    EXPECT_EQ(converting.value("database", ""), "kestrune.db");
    EXPECT_GT(converting.value("total_bytes", std::uint64_t{0}), 0u);

    int answered = 0;
    for (int call = 0; call < kBurstCalls; ++call) {
        auto answer = hook_call(app, "burst-" + std::to_string(call));
        if (answer && answer->status / 100 == 2) ++answered;
    }
    EXPECT_EQ(answered, kBurstCalls);

    recorder_call("during-conversion", "src/new.ts");
    const auto stranger = app.request("POST", "/api/v1/internal/hook/tool-use",
                                      {{"X-Kestrune-Local-Token", std::string(64, '0')}, {"Content-Type", "application/json"}},
                                      json{{"project_id", "p1"}, {"agent", "claude"}, {"event", "PostToolUse"},
                                           {"payload", {{"session_id", "stranger"}, {"cwd", repo_.path().string()}}}}
                                          .dump());

    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    // While the burst is still being passed on, a new call is the router's at once: answered by
    // it and stored when answered, not queued behind the burst.
    const auto after_open = hook_call(app, "after-open");
    ASSERT_TRUE(after_open);
    EXPECT_EQ(after_open->status, 200) << after_open->body;
    EXPECT_EQ(stored_sessions("after-open"), 1);
    EXPECT_EQ(page_bytes(), 1024);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 401) << stranger->body;
    auto conn = db::Connection::open(main_db());
    ASSERT_TRUE(conn);
    EXPECT_TRUE(testing::eventually([&] {
        return testing::query_rows(*conn, "SELECT id FROM agent_session WHERE id IN ('during-conversion', 'stranger')") ==
               std::vector<std::string>{"during-conversion"};
    }, 20s)) << app.stderr_text();
    EXPECT_TRUE(testing::eventually([&] {
        return testing::query_rows(*conn, "SELECT COUNT(*) FROM agent_session WHERE id LIKE 'burst-%'") ==
               std::vector<std::string>{std::to_string(kBurstCalls)};
    }, 20s)) << testing::query_rows(*conn, "SELECT COUNT(*) FROM agent_session WHERE id LIKE 'burst-%'").at(0);
    EXPECT_EQ(testing::query_rows(*conn, "SELECT COUNT(*) FROM hook_call_drop"), std::vector<std::string>{"0"});
}

// The calls a start answered while it converted are recorded whatever ends it: a kill, then a quit
// (as the end of the desktop session sends it) of the start after, each during its conversion;
// the start after them passes on both starts' calls and says so in its boot report. A kill between
// a passed-on call's rows and its count in the queue's file does not pass it on twice.
TEST_F(PageConversionStartE2eTest, CallsAnsweredDuringTheConversionOutliveAKillAndAQuit) {
    constexpr int kCallsEach = 40;
    int answered = 0;
    for (const int ending : {SIGKILL, SIGTERM}) {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_serving()) << app.stderr_text();
        ASSERT_TRUE(wait_converting(app)) << app.stderr_text();
        for (int call = 0; call < kCallsEach; ++call) {
            auto answer = hook_call(app, "ended-" + std::to_string(ending) + "-" + std::to_string(call));
            if (answer && answer->status / 100 == 2) ++answered;
        }
        // And one through the installed recorder command, as the agent runs it.
        recorder_call("ended-" + std::to_string(ending) + "-recorder", "src/ended.ts");
        ++answered;
        app.signal(ending);
        ASSERT_TRUE(app.wait_exit()) << app.stderr_text();
        if (ending == SIGTERM) {
            EXPECT_NE(app.stderr_text().find("hook calls taken during the start are kept for the next start"), std::string::npos)
                << app.stderr_text();
        }
    }
    EXPECT_EQ(answered, 2 * (kCallsEach + 1));
    const fs::path queue = main_db().parent_path() / std::string(startup::kStartHookJournalName);
    const fs::path left_by_quit = home_.root() / "queue-left-by-the-quit";
    fs::copy_file(queue, left_by_quit);

    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_TRUE(testing::eventually([&] { return stored_sessions("ended-%") == answered; }, 20s))
            << stored_sessions("ended-%") << " of " << answered << "\n" << app.stderr_text();
        const auto booted = app.ipc("wait_for_boot");
        ASSERT_TRUE(booted);
        ASSERT_EQ(booted->status, 200) << booted->body;
        const json report = json::parse(booted->body);
        ASSERT_TRUE(report.contains("start_hook_calls")) << booted->body;
        EXPECT_EQ(report["start_hook_calls"].value("carried", 0), answered) << booted->body;
        // Every call passed on, the queue's file goes.
        EXPECT_TRUE(testing::eventually([&] { return !fs::exists(queue); }, 20s)) << app.stderr_text();
    }

    // The file as a kill leaves it after the last call's rows were stored and before its count
    // was written: the queue the quit left, with every call but the last counted as passed on.
    const std::string recorder_rows = "SELECT COUNT(*) FROM write_ledger WHERE session_id = 'ended-" +
                                      std::to_string(SIGTERM) + "-recorder'";
    auto conn = db::Connection::open(main_db());
    ASSERT_TRUE(conn);
    ASSERT_EQ(testing::query_rows(*conn, recorder_rows), std::vector<std::string>{"1"});
    {
        auto left = startup::StartHookJournal::open(left_by_quit);
        ASSERT_TRUE(left) << left.error().to_string();
        const std::size_t calls = (*left)->take_carried().size();
        ASSERT_EQ(calls, static_cast<std::size_t>(answered));
        for (std::size_t call = 0; call + 1 < calls; ++call) ASSERT_TRUE((*left)->mark_passed());
    }
    fs::rename(left_by_quit, queue);
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(queue); }, 20s)) << app.stderr_text();
    EXPECT_EQ(testing::query_rows(*conn, recorder_rows), std::vector<std::string>{"1"})
        << "the call stored before the kill is passed on again\n" << app.stderr_text();
}

// A disk without room for the copy: no copy is begun, the program runs on with the old pages and
// every row, and the boot report the page shows names the database and the room it lacks.
TEST_F(PageConversionStartE2eTest, ADiskWithoutRoomIsNotTriedAndTheBootReportSaysSo) {
    // The file reads as larger than the free space: a hole past the pages its header counts.
    const auto free_bytes = fs::space(main_db().parent_path()).available;
    fs::resize_file(main_db(), free_bytes + free_bytes / 2 + (1ull << 30));
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_serving()) << app.stderr_text();
    const auto booted = app.ipc("wait_for_boot");
    ASSERT_TRUE(booted);
    ASSERT_EQ(booted->status, 200) << booted->body;
    const json report = json::parse(booted->body);
    ASSERT_TRUE(report.contains("pages_kept")) << booted->body;
    ASSERT_EQ(report["pages_kept"].size(), 1u) << booted->body;
    EXPECT_EQ(report["pages_kept"][0].value("database", ""), "kestrune.db");
    EXPECT_GT(report["pages_kept"][0].value("needed_bytes", std::uint64_t{0}),
              report["pages_kept"][0].value("available_bytes", std::uint64_t{0}));
    EXPECT_FALSE(fs::exists(main_db().string() + "-resize"));
    EXPECT_EQ(page_bytes(), kOldPageBytes);
}

}  // namespace
}  // namespace kestrune
