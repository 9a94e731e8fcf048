// Re-synchronisation through the real integration interface with fake integrations: which
// integrations are connected again, what counts as a repaired drift, the issues and warnings a pass
// leaves, and that the writes of one project never run beside each other.
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "integrations/gitignore_entries.hpp"
#include "logging/log.hpp"
#include "services/agents/agents_service.hpp"
#include "support/fake_agent_integration.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::services::agents {
namespace {

namespace fs = std::filesystem;
using integrations::AgentIssueKind;
using integrations::IntegrationError;
using kestrune::testing::FakeAgentIntegration;

// The log message a repaired drift is looked up by. The drift test expects as many hits of this
// text as the report counts repairs, so the wording here and in the service must change together.
constexpr std::string_view kDrift = "installed agent config had drifted from the resolved port/token and was repaired";

// Reads the bytes unchanged, so that two reads can be compared exactly. A file that cannot be
// opened gives an empty string instead of an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of its statement, so a pass started right
// afterwards sees the new content.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs the real service over a migrated database and one fake integration per agent kind. Both
// projects have a folder on disk and a linked repository, so a test decides what a pass has to do
// by what it installs.
class ResyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"agents-P", "Q"}) {
            fs::create_directories(root(id));
            sql(std::string("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('") + id + "', '" + id +
                "', 'g', 'token-" + id + "');" + "INSERT INTO repo_connection (project_id, path) VALUES ('" + id + "', '" +
                root(id).string() + "');");
        }
        // Fixture and table share each fake through the same pointer. What a test sets on
        // fake(kind) therefore changes what the service calls, and the recorded connects can be
        // read back here.
        for (AgentKind kind : integrations::kAgentListOrder) {
            auto fake = std::make_shared<FakeAgentIntegration>(kind);
            fakes_[static_cast<std::size_t>(kind)] = fake;
            table_.add(fake);
        }
        // Built last, since the table has to hold its fakes before it is handed over.
        service_ = std::make_unique<AgentsService>(db_, nullptr, table_);
        // Replaces the digest writing with a record of project ids, in call order. The lock is
        // needed because the last test runs passes and installs on several threads.
        service_->set_digest_writer([this](db::Connection&, const fs::path&, const std::string& id, bool) {
            std::lock_guard lock(digests_mutex_);
            digests_.push_back(id);
        });
    }

    fs::path root(std::string_view id) const { return folder_ / std::string(id); }
    FakeAgentIntegration& fake(AgentKind kind) { return *fakes_[static_cast<std::size_t>(kind)]; }
    // The database lock is released on return, so the service can take it next. A failed assertion
    // leaves this helper but not the calling test.
    void sql(const std::string& text) {
        auto held = db::lock_db(*db_, "test");
        ASSERT_TRUE((*held)->execute_batch(text).has_value()) << text;
    }
    // Installs through the service, then forgets the connects and digests that caused. What a test
    // counts afterwards comes from the passes it starts itself.
    void install(AgentKind kind, std::string project = "agents-P", std::uint16_t port = 4000) {
        ASSERT_TRUE(service_->install(kind, project, port, {}).has_value());
        fake(kind).connects.clear();
        digests_.clear();
    }

    kestrune::testing::TempFolder folder_{"resync"};
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    // Indexed by the numeric value of AgentKind, which must stay below kAgentKindCount.
    std::array<std::shared_ptr<FakeAgentIntegration>, integrations::kAgentKindCount> fakes_;
    integrations::AgentIntegrations table_;
    std::unique_ptr<AgentsService> service_;
    std::mutex digests_mutex_;
    std::vector<std::string> digests_;
};

TEST_F(ResyncTest, OnlyInstalledIntegrationsAreConnectedAgainWithTheCurrentPortAndToken) {
    install(AgentKind::Cursor);
    install(AgentKind::Gemini, "Q");
    // The token changes in the database alone; Gemini's file still holds the old one until the
    // pass connects it again.
    sql("UPDATE project SET mcp_token = 'rotated' WHERE id = 'Q';");

    const ResyncReport report = service_->resync_all(5000, true);
    EXPECT_TRUE(report.warnings.empty());
    // Cursor in agents-P and Gemini in Q make two. Both were installed with port 4000, so the pass
    // to 5000 changes both files, yet the true argument keeps them out of the drift count.
    EXPECT_EQ(report.resynced, 2u);
    EXPECT_EQ(report.drift_repaired, 0u) << "an expected change is no drift";
    ASSERT_EQ(fake(AgentKind::Cursor).connects.size(), 1u);
    EXPECT_EQ(fake(AgentKind::Cursor).connects[0].port, 5000);
    EXPECT_EQ(fake(AgentKind::Cursor).connects[0].mcp_token, "token-agents-P");
    EXPECT_EQ(read_all(fake(AgentKind::Gemini).mcp_file(root("Q"))), R"({"port":5000,"token":"rotated"})");
    EXPECT_TRUE(fake(AgentKind::Codex).connects.empty());
    // One digest for each project, with agents-P before Q.
    EXPECT_EQ(digests_, (std::vector<std::string>{"agents-P", "Q"}));
}

TEST_F(ResyncTest, AHandEditedFileIsRepairedAndReportedAsDriftOnlyWhenNoChangeWasExpected) {
    install(AgentKind::Cursor);
    const fs::path file = fake(AgentKind::Cursor).mcp_file(root("agents-P"));
    // Taken after an install with port 4000. The passes below use the same port and token, so each
    // must end with exactly these bytes.
    const std::string written = read_all(file);

    struct Case {
        const char* name;
        bool edit;
        bool expected;
        std::uint64_t drift;
    };
    // The last two cases make the same edit and differ in the expected flag alone: port 1234
    // against 4000 counts as one drift when no change was expected, and as none during a rotation.
    const Case cases[] = {
        {"untouched file", false, false, 0},
        {"hand-edited port", true, false, 1},
        {"hand-edited during a rotation", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.edit) write_file(file, R"({"port":1234,"token":"token-agents-P"})");
        // A new capture per case, so a warning logged for an earlier case is not counted again.
        logging::Capture capture;
        const ResyncReport report = service_->resync_all(4000, c.expected);
        EXPECT_EQ(report.resynced, 1u);
        EXPECT_EQ(report.drift_repaired, c.drift);
        EXPECT_EQ(read_all(file), written) << "the file is what a connect writes now";
        const auto logged = capture.find(kDrift);
        // Stops the test on a wrong count, which keeps logged[0] below from reading an empty list.
        ASSERT_EQ(logged.size(), c.drift);
        if (c.drift == 0) continue;
        EXPECT_EQ(logged[0].level, logging::Level::Warn);
        EXPECT_EQ(*logging::find_field(logged[0], "event"), logging::FieldValue(std::string("mcp.config.drift_repaired")));
        EXPECT_EQ(*logging::find_field(logged[0], "agent"), logging::FieldValue(std::string("Cursor")));
        EXPECT_EQ(*logging::find_field(logged[0], "project"), logging::FieldValue(std::string("agents-P")));
    }
}

TEST_F(ResyncTest, ConnectFailuresBecomeIssuesAndOnlySomeStillRewriteTheDigest) {
    struct Case {
        const char* name;
        IntegrationError error;
        AgentIssueKind issue;
        bool digest;
    };
    // The first two failures still rewrite the project's digest, while the refused write leaves it
    // alone.
    const Case cases[] = {
        {"unreadable repository", IntegrationError::GitUnreadable{"bad index"}, AgentIssueKind::GitUnreadable, true},
        {"tracked token present", IntegrationError::TrackedTokenPresent{".cursor/mcp.json", "Cursor"},
         AgentIssueKind::TrackedByGit, true},
        {"refused write", IntegrationError::PermissionDenied{"/x", integrations::OsError::from_errno(EACCES)},
         AgentIssueKind::PermissionDenied, false},
    };
    install(AgentKind::Cursor);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        digests_.clear();
        // Stays set until it is replaced, so each case overwrites it and the clean pass after the
        // loop has to reset it first.
        fake(AgentKind::Cursor).connect_failure = [&](const auto&) { return std::optional<IntegrationError>(c.error); };
        const ResyncReport report = service_->resync_all(4000, false);
        EXPECT_EQ(report.resynced, 0u);
        EXPECT_TRUE(report.warnings.empty()) << "a failed connect is an issue, not a warning";
        // The issue of the previous case is still recorded when the next pass starts, so this also
        // shows that a new failure replaces the old one.
        EXPECT_EQ(service_->issues().get("agents-P", AgentKind::Cursor)->kind, c.issue);
        EXPECT_EQ(digests_, c.digest ? std::vector<std::string>{"agents-P"} : std::vector<std::string>{});
    }
    fake(AgentKind::Cursor).connect_failure = nullptr;
    service_->resync_all(4000, false);
    EXPECT_FALSE(service_->issues().get("agents-P", AgentKind::Cursor).has_value()) << "a clean pass clears the issue";
}

TEST_F(ResyncTest, AnAgentLeftByADisconnectIsNotConnectedAgain) {
    install(AgentKind::Antigravity);
    service_->issues().record_left_by_disconnect("agents-P", AgentKind::Antigravity, ".agents/mcp_config.json", "left");
    // The comma before the last brace makes this invalid as strict JSON, though the managed marker
    // is still in the text.
    write_file(root("agents-P") / ".agents" / "mcp_config.json", R"({"mcpServers":{"kestrune":{"headers":{"X-Kestrune-Managed":"1"}}}, })");
    const ResyncReport report = service_->resync_all(4000, false);
    EXPECT_EQ(report.resynced, 0u);
    EXPECT_TRUE(fake(AgentKind::Antigravity).connects.empty());
    // The pass leaves the recorded issue in place as well as skipping the connect.
    EXPECT_EQ(service_->issues().get("agents-P", AgentKind::Antigravity)->kind, AgentIssueKind::LeftByDisconnect);
}

TEST_F(ResyncTest, TokenFilesThatCouldNotBeIgnoredAndContextProblemsBecomeIssues) {
    install(AgentKind::Codex);
    // The connect itself succeeds here; the context problem alone is enough for a WriteFailed
    // issue naming its file.
    fake(AgentKind::Codex).context_problem = integrations::ContextProblem{"AGENTS.md was left as it is: x. y", "AGENTS.md"};
    service_->resync_all(4000, false);
    auto issue = service_->issues().get("agents-P", AgentKind::Codex);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->kind, AgentIssueKind::WriteFailed);
    EXPECT_EQ(issue->file, "AGENTS.md");

    // A .gitignore that is a folder cannot take the token file's entry.
    fake(AgentKind::Codex).context_problem.reset();
    // Runs inside the connect and returns no error, so the connect counts as successful. Both
    // entry results are dropped, which means the failed entry has to reach the service by another
    // way than the connect's result.
    fake(AgentKind::Codex).connect_failure = [](const integrations::ConnectContext& context) {
        fs::create_directories(context.root / ".gitignore");
        (void)integrations::add_gitignore_entry(context.root, ".codex/config.toml");
        (void)integrations::add_gitignore_entry(context.root, ".kestrune/hooks/");
        return std::optional<IntegrationError>();
    };
    logging::Capture capture;
    service_->resync_all(4000, false);
    issue = service_->issues().get("agents-P", AgentKind::Codex);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->file, ".gitignore");
    const auto logged = capture.find("agent config write failed; shown in the Agents tab");
    // Two entries fail but one line is logged, and its text names just the file that holds the
    // token.
    ASSERT_EQ(logged.size(), 1u);
    const auto* error = logging::find_field(logged[0], "error");
    ASSERT_NE(error, nullptr);
    const std::string text = std::get<std::string>(*error);
    EXPECT_NE(text.find(".codex/config.toml holds the access token and could not be added to .gitignore"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(".kestrune/hooks/"), std::string::npos) << "a file without a token is no issue";
}

TEST_F(ResyncTest, ProjectsOutOfReachAreSkippedAndAPoisonedLockStopsThePass) {
    install(AgentKind::Cursor, "Q");
    // Folders that are gone, or were never linked, are skipped without a warning.
    sql("INSERT INTO project (id, name, goal_statement, created_at) VALUES ('gone', 'G', 'g', '2000-01-01T00:00:00.000Z'),"
        " ('unlinked', 'U', 'g', '2000-01-01T00:00:00.000Z');"
        "INSERT INTO repo_connection (project_id, path) VALUES ('gone', '/no/such/folder');");
    // The project agents-P is reachable but has no agent installed, so the single resync is Cursor
    // in Q.
    const ResyncReport report = service_->resync_all(4000, false);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    EXPECT_EQ(report.resynced, 1u);

    // Has to come after the working pass, because the service uses this same database handle.
    // Cursor is still installed in Q, yet the next pass connects nothing and leaves one warning.
    kestrune::testing::poison_db_lock(*db_);
    const ResyncReport poisoned = service_->resync_all(4000, false);
    EXPECT_EQ(poisoned.warnings, std::vector<std::string>{"db lock poisoned: poisoned lock: another task failed inside"});
    EXPECT_EQ(poisoned.resynced, 0u);
}

// One project's connects never overlap, whoever starts them: otherwise a pass holding an old token
// could write it over the newer one an install just wrote.
TEST_F(ResyncTest, InstallsAndPassesOfOneProjectRunOneAfterTheOther) {
    install(AgentKind::Cursor);
    // Makes every connect last long enough for an overlap to show up in the fake's count.
    fake(AgentKind::Cursor).connect_delay = std::chrono::milliseconds(30);
    // Declared outside the block that holds the project lock. If an assertion returns early, the
    // lock is released before these futures wait for their tasks; the other way round, the tasks
    // would wait for the lock forever.
    std::vector<std::future<void>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(std::async(std::launch::async, [this] { service_->resync_all(4000, false); }));
        runs.push_back(std::async(std::launch::async, [this] {
            ASSERT_TRUE(service_->install(AgentKind::Cursor, "agents-P", 4000, {}).has_value());
        }));
    }
    {
        auto held = service_->lock_project("agents-P");
        std::promise<pid_t> resyncing;
        runs.push_back(std::async(std::launch::async, [this, &resyncing] {
            // Sent before the pass starts, so the test knows which thread to watch for falling
            // asleep.
            resyncing.set_value(kestrune::testing::kernel_thread_id());
            service_->resync_all(4000, false);
        }));
        // Asleep in the kernel: behind the held project, or between the fake's slow connects.
        ASSERT_TRUE(kestrune::testing::eventually_waits(resyncing.get_future().get()));
        // The install at the start has already made one connect, so the highest count is one
        // however far the other runs have come.
        EXPECT_EQ(fake(AgentKind::Cursor).max_concurrent_connects(), 1);
    }
    // Waits for every task and rethrows what it threw; the list of connects may be read only once
    // no thread is adding to it.
    for (auto& run : runs) run.get();
    EXPECT_EQ(fake(AgentKind::Cursor).max_concurrent_connects(), 1);
    // Three passes, three installs and the pass started behind the lock connect once each: 3 + 3 +
    // 1 = 7. The first install's connect was cleared by the helper.
    EXPECT_EQ(fake(AgentKind::Cursor).connects.size(), 7u);
}

}  // namespace
}  // namespace kestrune::services::agents
