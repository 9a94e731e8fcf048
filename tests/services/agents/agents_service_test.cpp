// The agents service behind the real integration interface, with fake integrations: what an
// install, an uninstall and the list do around an agent's connect and disconnect, which answers
// their failures give, and the issues they leave for the Agents tab.
#include "services/agents/agents_service.hpp"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "integrations/agents/claude_integration.hpp"
#include "support/agent_writes_meanwhile.hpp"
#include "support/fake_agent_integration.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::agents {
namespace {

namespace fs = std::filesystem;
using integrations::AgentIssueKind;
using integrations::IntegrationError;
using integrations::IoKind;
using integrations::OsError;
using kestrune::testing::FakeAgentIntegration;

// Not zero, so that it can be told from the port 0 that a disconnect is given.
constexpr std::uint16_t kPort = 41234;

// Creates the missing folders and replaces any earlier content. The stream is a temporary that
// closes at the end of the statement, so the text is in the file before the caller goes on.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Holds one project, `agents-P`, with a folder and a token, and one fake integration per agent
// kind. Tests set failures on a fake, call the service, then look at four traces: the calls the
// fake recorded, the stored adapter, the count of manifest rewrites and the issues.
class AgentsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        // The adapter is not set, so it starts as the schema's default, `generic-mcp`, which the
        // tests of failed connects expect to find again.
        sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('agents-P', 'Project', 'g', 'token-P');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('agents-P', '" + root_.string() + "');");
        // The same object goes into `fakes_` and the table, so a failure set through `fake()` is
        // met by the service and its recorded calls can be read back.
        for (AgentKind kind : integrations::kAgentListOrder) {
            auto fake = std::make_shared<FakeAgentIntegration>(kind);
            fakes_[static_cast<std::size_t>(kind)] = fake;
            table_.add(fake);
        }
    }

    // Built on first use, so a test can still add an integration or prepare the registry before
    // that. After replacing `registry_` later on, a test must reset `service_` to have it built
    // again with the new handle.
    AgentsService& service() {
        if (!service_) service_ = std::make_unique<AgentsService>(db_, registry_, table_);
        return *service_;
    }
    FakeAgentIntegration& fake(AgentKind kind) { return *fakes_[static_cast<std::size_t>(kind)]; }

    void sql(const std::string& text) {
        auto held = db::lock_db(*db_, "test");
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE((*held)->execute_batch(text).has_value()) << text;
    }
    // Needs the seeded row: the first dereference opens the query's result, the second the value
    // in it. The lock is held until the function returns.
    std::string adapter() {
        auto held = db::lock_db(*db_, "test");
        auto value = (*held)->query_value("SELECT agent_adapter_id FROM project WHERE id = 'agents-P'");
        return std::get<std::string>(**value);
    }
    // Stands in for the caller's manifest rewrite. It succeeds and counts its calls, so a test can
    // tell whether an install or uninstall got as far as that step.
    ManifestRewrite counting_rewrite() {
        return [this]() -> Result<void> {
            ++manifest_rewrites_;
            return {};
        };
    }
    Result<integrations::AgentInstallResult> install(AgentKind kind, std::string project = "agents-P") {
        return service().install(kind, project, kPort, counting_rewrite());
    }

    kestrune::testing::TempFolder folder_{"agents"};
    // Initialised from `folder_`, which therefore has to be declared first.
    fs::path root_ = folder_ / "project";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    // Left empty by default, which the service treats as a registry that is unavailable.
    monitor::RegistryHandle registry_;
    std::array<std::shared_ptr<FakeAgentIntegration>, integrations::kAgentKindCount> fakes_;
    integrations::AgentIntegrations table_;
    // Declared after the database, registry and table it is built from, so it is destroyed before
    // them.
    std::unique_ptr<AgentsService> service_;
    int manifest_rewrites_ = 0;
};

TEST_F(AgentsServiceTest, InstallConnectsWithTheProjectsRootTokenAndPortThenStoresItsAdapter) {
    // An old issue is put in place first; without it, finding none after the install would prove
    // nothing.
    service().issues().record("agents-P", {"x", AgentIssueKind::WriteFailed, AgentKind::Codex, std::nullopt}, "earlier");
    std::vector<std::string> digests;
    // Replaces the digest writer with one that notes the project and root it was called with. It
    // refers to a local of this test, so it must not be called after the test body has ended.
    service().set_digest_writer([&](db::Connection&, const fs::path& root, const std::string& id, bool warn) {
        EXPECT_TRUE(warn);
        digests.push_back(id + "@" + root.string());
    });

    auto installed = install(AgentKind::Codex);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(installed->files_written, std::vector<fs::path>{fake(AgentKind::Codex).mcp_file(root_)});

    // Exactly one connect is expected, and the size is checked before the element is read.
    ASSERT_EQ(fake(AgentKind::Codex).connects.size(), 1u);
    const auto& context = fake(AgentKind::Codex).connects[0];
    EXPECT_EQ(context.project_id, "agents-P");
    EXPECT_EQ(context.root, root_);
    EXPECT_EQ(context.mcp_token, "token-P");
    EXPECT_EQ(context.port, kPort);
    // The comparison covers the order of the events as well as their names.
    EXPECT_EQ(context.events, (std::vector<std::string>{"session_start", "user_prompt_submit", "post_tool_use", "stop",
                                                        "pre_tool_use"}));
    EXPECT_EQ(adapter(), "codex");
    EXPECT_EQ(manifest_rewrites_, 1);
    EXPECT_EQ(digests, std::vector<std::string>{"agents-P@" + root_.string()});
    EXPECT_FALSE(service().issues().get("agents-P", AgentKind::Codex).has_value()) << "a clean connect clears the issue";
}

// Walks one project, R, through the ways its folder can be looked up: an unknown id comes first,
// then no registry, a registry without the project, and at last an entry that gives the folder.
TEST_F(AgentsServiceTest, ProjectResolutionFailures) {
    // R has no repo_connection row, so its folder can only come from the registry.
    sql("INSERT INTO project (id, name, goal_statement) VALUES ('R', 'Registered', 'g');");
    auto unknown = install(AgentKind::Codex, "nope");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(unknown.error().to_string(), "project not found: nope");

    auto no_registry = install(AgentKind::Codex, "R");
    ASSERT_FALSE(no_registry.has_value());
    EXPECT_EQ(no_registry.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(no_registry.error().to_string(), "no repo_connection for project and registry database is unavailable");

    // A real registry database, still without an entry for R. That turns the answer from an
    // internal error into not found.
    auto registry = db::open_registry_db(folder_ / "registry.db");
    ASSERT_TRUE(registry.has_value());
    registry_ = std::make_shared<core::PoisonMutex<std::unique_ptr<db::Connection>>>(
        std::make_unique<db::Connection>(std::move(*registry)));
    // The current service was built while the handle was empty, so it has to be made anew to see
    // the registry.
    service_.reset();
    auto not_listed = install(AgentKind::Codex, "R");
    ASSERT_FALSE(not_listed.has_value());
    EXPECT_EQ(not_listed.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(not_listed.error().to_string(), "registry entry not found for project: R");

    const fs::path registered = folder_ / "registered";
    fs::create_directories(registered);
    // The account goes in first because the registry entry names it. The lock guard is a temporary
    // that ends with this statement, which leaves the registry free for the install below.
    ASSERT_TRUE((*registry_->lock())
                    ->get()
                    ->execute_batch("INSERT INTO account (id, email) VALUES ('acc', '');"
                                    "INSERT INTO project_registry (id, name, path, account_id) VALUES ('R', 'R', '" +
                                    registered.string() + "', 'acc');")
                    .has_value());
    // The service is not rebuilt this time: the earlier miss must not be remembered, and the new
    // row has to be found on the next call.
    ASSERT_TRUE(install(AgentKind::Codex, "R").has_value());
    EXPECT_EQ(fake(AgentKind::Codex).connects.back().root, registered);
    // A folder found through the registry is also kept by the monitor under the project's id.
    EXPECT_EQ(monitor::remembered_project_root("R"), registered);
}

// One failure has two results: the kind of error the caller gets and the issue stored for the
// agent. They are chosen separately, so a failure stored as WriteFailed can be answered as a
// conflict or as an internal error.
TEST_F(AgentsServiceTest, AFailedConnectRecordsItsIssueAndAnswersByWhatWentWrong) {
    struct Case {
        const char* name;
        AgentKind agent;
        IntegrationError error;
        AppError::Kind answer;
        AgentIssueKind issue;
        std::optional<std::string> file;
    };
    // Errors carry the absolute path, while the issue must name the file relative to the project
    // root, here `.gemini/settings.json`. For a path outside the root, such as `/elsewhere/x`, the
    // issue names no file.
    const fs::path gemini_settings = root_ / ".gemini" / "settings.json";
    // The malformed `.mcp.json` text appears twice on purpose: from Copilot it is a conflict, from
    // Codex an internal error, so the agent decides and not the text alone. Codex also comes up
    // twice, and its second issue must replace the first, including the file, which goes from
    // `.codex/hooks.json` to none.
    const Case cases[] = {
        {"tracked token file", AgentKind::ClaudeCode, IntegrationError::TokenFileTracked{".mcp.json", "Claude Code"},
         AppError::Kind::Conflict, AgentIssueKind::TrackedByGit, ".mcp.json"},
        {"token already tracked", AgentKind::Cursor, IntegrationError::TrackedTokenPresent{".cursor/mcp.json", "Cursor"},
         AppError::Kind::Conflict, AgentIssueKind::TrackedByGit, ".cursor/mcp.json"},
        {"write refused by the system", AgentKind::Codex,
         IntegrationError::PermissionDenied{root_ / ".codex" / "hooks.json", OsError::from_errno(EACCES)},
         AppError::Kind::Forbidden, AgentIssueKind::PermissionDenied, ".codex/hooks.json"},
        {"malformed shared .mcp.json", AgentKind::Copilot, IntegrationError::Serialize{".mcp.json is not valid JSON (x)"},
         AppError::Kind::Conflict, AgentIssueKind::WriteFailed, std::nullopt},
        {"the same text from another agent", AgentKind::Codex, IntegrationError::Serialize{".mcp.json is not valid JSON (x)"},
         AppError::Kind::Internal, AgentIssueKind::WriteFailed, std::nullopt},
        {"gemini settings not strict", AgentKind::Gemini,
         IntegrationError::Io{gemini_settings, OsError::raised(IoKind::InvalidData, "comments")}, AppError::Kind::Conflict,
         AgentIssueKind::WriteFailed, ".gemini/settings.json"},
        {"io error outside the root", AgentKind::OpenCode, IntegrationError::Io{"/elsewhere/x", OsError::from_errno(EIO)},
         AppError::Kind::Internal, AgentIssueKind::WriteFailed, std::nullopt},
        {"unreadable repository", AgentKind::Antigravity, IntegrationError::GitUnreadable{"corrupt index"},
         AppError::Kind::Internal, AgentIssueKind::GitUnreadable, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake(c.agent).connect_failure = [&](const auto&) { return std::optional<IntegrationError>(c.error); };
        auto installed = install(c.agent);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().kind(), c.answer);
        // The caller sees the integration's own text unchanged, whatever kind of answer it was
        // given.
        EXPECT_EQ(installed.error().to_string(), c.error.display());
        auto issue = service().issues().get("agents-P", c.agent);
        ASSERT_TRUE(issue.has_value());
        EXPECT_EQ(issue->kind, c.issue);
        EXPECT_EQ(issue->file, c.file);
        // Taken off again, because the function refers to an entry of the local table, which the
        // fake outlives.
        fake(c.agent).connect_failure = nullptr;
    }
    EXPECT_EQ(adapter(), "generic-mcp") << "a failed connect never takes the adapter";
    EXPECT_EQ(manifest_rewrites_, 0);
}

TEST_F(AgentsServiceTest, ARefusedHooksFileStillFinishesTheInstallOfAnAgentThatIsInPlaceAndAFirstOneWritesNothing) {
    // Writes the MCP file and then reports the hooks file as refused, like a connect that fails
    // halfway. The written file is what shows whether the service takes the work back.
    const auto refuse_hooks = [&](const integrations::ConnectContext& context) {
        put(fake(AgentKind::Antigravity).mcp_file(context.root), "{\"mcpServers\": {\"kestrune\": {}}}");
        return std::optional<IntegrationError>(
            IntegrationError::LeftUntouched{".agents/hooks.json", "Antigravity", "it is not strict JSON"});
    };
    // A first connect that is refused takes back what it wrote, and nothing follows.
    fake(AgentKind::Antigravity).connect_failure = refuse_hooks;
    ASSERT_FALSE(install(AgentKind::Antigravity).has_value());
    // The file was not there before the connect, so undoing the attempt means removing it.
    EXPECT_FALSE(fs::exists(fake(AgentKind::Antigravity).mcp_file(root_)));
    EXPECT_EQ(manifest_rewrites_, 0);

    // In place already: a refused hooks file still finishes the install.
    fake(AgentKind::Antigravity).connect_failure = nullptr;
    ASSERT_TRUE(install(AgentKind::Antigravity).has_value());
    // Another adapter is stored, so finding `antigravity` below proves that the refused install
    // set it.
    sql("UPDATE project SET agent_adapter_id = 'cursor' WHERE id = 'agents-P';");
    fake(AgentKind::Antigravity).connect_failure = refuse_hooks;
    // The caller gets the conflict, yet the adapter is stored and the manifest rewritten: one
    // rewrite from the good install above and one from this, two in all.
    auto installed = install(AgentKind::Antigravity);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Conflict);
    EXPECT_EQ(adapter(), "antigravity");
    EXPECT_EQ(manifest_rewrites_, 2);
    const auto issue = service().issues().get("agents-P", AgentKind::Antigravity);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->message, installed.error().to_string()) << "Antigravity's refusal is shown in full";

    // Not in place: nothing follows.
    fake(AgentKind::Cursor).connect_failure = [](const auto&) {
        return std::optional<IntegrationError>(IntegrationError::LeftUntouched{".cursor/hooks.json", "Cursor", "x"});
    };
    ASSERT_FALSE(install(AgentKind::Cursor).has_value());
    EXPECT_EQ(adapter(), "antigravity");
    EXPECT_EQ(manifest_rewrites_, 2);
}

// Claude Code writing its settings on every one of the connect's tries (permissions granted in a
// burst): the connect gives up with a conflict naming the file, takes back what it wrote
// (.mcp.json) and leaves the settings holding the agent's last write, none of the program's hooks.
TEST_F(AgentsServiceTest, AConnectWhoseSettingsKeepChangingIsAConflictThatLeavesTheAgentsWritesAndTakesBackItsOwn) {
    // Added before the first call to `service()`, so the service is built with the real Claude
    // integration, whose own retries and undo steps are tested here.
    table_.add(std::make_shared<integrations::agents::ClaudeIntegration>());
    const fs::path settings = root_ / ".claude" / "settings.json";
    put(settings, R"({"model":"opus"})");
    int puts = 0;
    // The largest int means that the agent's writes do not run out before the connect gives up,
    // however many tries it makes. `puts` counts them for the check below.
    const auto agent = kestrune::testing::agent_writes_before_puts(
        settings, kestrune::testing::granting("Read"), std::numeric_limits<int>::max(), puts);
    auto installed = install(AgentKind::ClaudeCode);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Conflict) << installed.error().to_string();
    EXPECT_NE(installed.error().to_string().find(".claude/settings.json was left untouched: it kept changing"),
              std::string::npos)
        << installed.error().to_string();
    EXPECT_FALSE(fs::exists(root_ / ".mcp.json"));
    std::ifstream in(settings);
    nlohmann::json left = nlohmann::json::parse(in);
    EXPECT_FALSE(left.contains("hooks")) << left.dump();
    // One permission was granted before each counted write, so the list must be as long as the
    // count. A shorter list would mean that a try had overwritten something the agent wrote.
    EXPECT_EQ(left["permissions"]["allow"].size(), static_cast<std::size_t>(puts)) << left.dump();
    EXPECT_EQ(adapter(), "generic-mcp");
}

// Copilot takes the adapter only when the agent that holds it is no longer connected. Whether it
// is connected is judged by its files, not by the stored adapter.
TEST_F(AgentsServiceTest, CopilotLeavesTheAdapterToAnAgentStillConnected) {
    sql("UPDATE project SET agent_adapter_id = 'claude-code' WHERE id = 'agents-P';");
    ASSERT_TRUE(install(AgentKind::ClaudeCode).has_value());
    ASSERT_TRUE(install(AgentKind::Copilot).has_value());
    EXPECT_EQ(adapter(), "claude-code");
    EXPECT_EQ(manifest_rewrites_, 2) << "the manifest is rewritten either way";

    // Deleting the MCP file disconnects Claude Code behind the service's back. The database still
    // says `claude-code`, but the next Copilot install takes the adapter over.
    fs::remove(fake(AgentKind::ClaudeCode).mcp_file(root_));
    ASSERT_TRUE(install(AgentKind::Copilot).has_value());
    EXPECT_EQ(adapter(), "copilot");

    ASSERT_TRUE(install(AgentKind::Cursor).has_value());
    EXPECT_EQ(adapter(), "cursor") << "every other agent takes the adapter";
}

// A connect can succeed and still leave something to tell the user, so the install returns a value
// and an issue is stored all the same.
TEST_F(AgentsServiceTest, ContextFilesGeminiCouldNotUpdateBecomeItsIssueBesideASuccess) {
    fake(AgentKind::Gemini).context_problem =
        integrations::ContextProblem{".gemini/kestrune.md was left as it is: it is a directory. Remove it.",
                                     ".gemini/kestrune.md"};
    ASSERT_TRUE(install(AgentKind::Gemini).has_value());
    auto issue = service().issues().get("agents-P", AgentKind::Gemini);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->kind, AgentIssueKind::WriteFailed);
    EXPECT_EQ(issue->file, ".gemini/kestrune.md");

    // With the problem gone, an ordinary install is enough to clear the issue.
    fake(AgentKind::Gemini).context_problem.reset();
    ASSERT_TRUE(install(AgentKind::Gemini).has_value());
    EXPECT_FALSE(service().issues().get("agents-P", AgentKind::Gemini).has_value());
}

// Antigravity, Gemini and Copilot give the adapter back to `generic-mcp`, and the second case
// shows that Antigravity does so only when the adapter is its own: a stored `claude-code` stays.
// The other four leave the adapter as it was even when it names them.
TEST_F(AgentsServiceTest, UninstallHandsTheAdapterBackOnlyForTheAgentsThatTakeIt) {
    struct Case {
        AgentKind agent;
        const char* stored;
        const char* after;
    };
    const Case cases[] = {
        {AgentKind::Antigravity, "antigravity", "generic-mcp"}, {AgentKind::Antigravity, "claude-code", "claude-code"},
        {AgentKind::Gemini, "gemini", "generic-mcp"},           {AgentKind::Copilot, "copilot", "generic-mcp"},
        {AgentKind::ClaudeCode, "claude-code", "claude-code"},  {AgentKind::Codex, "codex", "codex"},
        {AgentKind::Cursor, "cursor", "cursor"},                {AgentKind::OpenCode, "opencode", "opencode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(integrations::agent_wire_id(c.agent)) + " from " + c.stored);
        // Installed first so that there is something to disconnect. The install also sets the
        // adapter, which is why the stored value of the case is written after it and not before.
        ASSERT_TRUE(install(c.agent).has_value());
        sql(std::string("UPDATE project SET agent_adapter_id = '") + c.stored + "' WHERE id = 'agents-P';");
        // The install has already rewritten the manifest, so the uninstall is measured from this
        // count.
        const int rewrites = manifest_rewrites_;
        auto removed = service().uninstall(c.agent, "agents-P", counting_rewrite());
        ASSERT_TRUE(removed.has_value()) << removed.error();
        EXPECT_EQ(removed->files_modified, std::vector<fs::path>{fake(c.agent).mcp_file(root_)});
        EXPECT_EQ(fake(c.agent).disconnects.back().port, 0) << "a disconnect is given no port";
        EXPECT_EQ(adapter(), c.after);
        EXPECT_EQ(manifest_rewrites_, rewrites + 1);
    }
}

TEST_F(AgentsServiceTest, ARefusedDisconnectIsAConflictThatKeepsTheAdapter) {
    const IntegrationError refusal = IntegrationError::NotDisconnected{
        ".gemini/settings.json", "Gemini CLI", "could not be written (disk full)", "Free some space"};
    // Gemini would hand the adapter back after a successful uninstall and Codex would not; a
    // refusal must keep it for both.
    for (AgentKind agent : {AgentKind::Gemini, AgentKind::Codex}) {
        SCOPED_TRACE(integrations::agent_wire_id(agent));
        sql(std::string("UPDATE project SET agent_adapter_id = '") + std::string(integrations::agent_wire_id(agent)) +
            "' WHERE id = 'agents-P';");
        fake(agent).disconnect_failure = [&](const auto&) { return std::optional<IntegrationError>(refusal); };
        auto removed = service().uninstall(agent, "agents-P", counting_rewrite());
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().kind(), AppError::Kind::Conflict);
        EXPECT_EQ(removed.error().to_string(), refusal.display());
        // The refusal is stored as an issue of its own kind, so the Agents tab can tell it from a
        // failed connect.
        EXPECT_EQ(service().issues().get("agents-P", agent)->kind, AgentIssueKind::DisconnectRefused);
        EXPECT_EQ(adapter(), integrations::agent_wire_id(agent));
    }

    // Any other failure leaves an earlier issue as it was.
    fake(AgentKind::Copilot).disconnect_failure = [](const auto&) {
        // An I/O error is not a refusal: the answer is internal, and no DisconnectRefused issue
        // replaces the one recorded below.
        return std::optional<IntegrationError>(IntegrationError::Io{"/x", OsError::from_errno(EIO)});
    };
    service().issues().record("agents-P", {"y", AgentIssueKind::WriteFailed, AgentKind::Copilot, "earlier"}, "earlier");
    auto failed = service().uninstall(AgentKind::Copilot, "agents-P", counting_rewrite());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(service().issues().get("agents-P", AgentKind::Copilot)->message, "earlier");
    // Nothing was installed in this test and all three uninstalls failed, so the manifest was not
    // touched.
    EXPECT_EQ(manifest_rewrites_, 0);
}

TEST_F(AgentsServiceTest, AnUninstallThatLeavesKestrunesServerInAFileItCannotEditShowsWhatIsLeft) {
    ASSERT_TRUE(install(AgentKind::Gemini).has_value());
    // The `//` line makes the file invalid as strict JSON, so it cannot be edited without losing
    // the comment, while the managed header in it marks the server entry as Kestrune's.
    put(root_ / ".gemini" / "settings.json",
        "{\n  // mine\n  \"mcpServers\": {\"kestrune\": {\"headers\": {\"X-Kestrune-Managed\": \"1\"}}}\n}\n");
    // The uninstall itself succeeds; what was left in the file is reported only through the issue.
    ASSERT_TRUE(service().uninstall(AgentKind::Gemini, "agents-P", counting_rewrite()).has_value());
    auto issue = service().issues().get("agents-P", AgentKind::Gemini);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->kind, AgentIssueKind::LeftByDisconnect);
    EXPECT_EQ(issue->file, ".gemini/settings.json");
    // Only the start of the message is compared, so the advice after it may change freely.
    EXPECT_TRUE(issue->message->starts_with("Kestrune disconnected Gemini CLI but left .gemini/settings.json as it is: "
                                            "it is not strict JSON (it has comments)"))
        << *issue->message;

    // Once the user fixed the file, the next uninstall clears the row.
    put(root_ / ".gemini" / "settings.json", "{}");
    // Gemini was already disconnected, and a repeated uninstall must still succeed, since that is
    // how the issue is cleared.
    ASSERT_TRUE(service().uninstall(AgentKind::Gemini, "agents-P", counting_rewrite()).has_value());
    EXPECT_FALSE(service().issues().get("agents-P", AgentKind::Gemini).has_value());
}

// Without a project there is no folder to look in, so the entries say nothing about detection but
// still come complete and in the fixed list order.
TEST_F(AgentsServiceTest, ListWithoutAProjectAsksToOpenOne) {
    const auto entries = service().list(std::nullopt);
    ASSERT_EQ(entries.size(), 7u);
    const std::vector<AgentKind> order(integrations::kAgentListOrder.begin(), integrations::kAgentListOrder.end());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].agent, order[i]);
        EXPECT_FALSE(entries[i].detection.detected);
        EXPECT_TRUE(entries[i].detection.detected_paths.empty());
        EXPECT_EQ(entries[i].detection.note,
                  "Open a project to detect " + std::string(integrations::agent_display_name(order[i])));
        EXPECT_FALSE(entries[i].installed);
        EXPECT_FALSE(entries[i].issue.has_value());
    }
    // A project whose folder cannot be found lists the same way.
    sql("INSERT INTO project (id, name, goal_statement) VALUES ('lost', 'L', 'g');");
    // An issue is recorded to show that it stays out of the list when the project's folder cannot
    // be found.
    service().issues().record("lost", {std::nullopt, AgentIssueKind::GitUnreadable, AgentKind::Codex, std::nullopt}, "x");
    const auto lost = service().list(std::string("lost"));
    // Index 1 is Codex in the list order.
    EXPECT_EQ(lost[1].detection.note, "Open a project to detect Codex");
    EXPECT_FALSE(lost[1].issue.has_value());
}

// The entries are read by index: 0 is Claude Code, 1 Codex, 2 Cursor and 4 Copilot. Presence and
// issues are independent, so Codex shows an issue without being installed.
TEST_F(AgentsServiceTest, ListShowsPresenceAndIssuesOfTheActiveProject) {
    ASSERT_TRUE(install(AgentKind::Cursor).has_value());
    service().issues().record("agents-P", {".codex/hooks.json", AgentIssueKind::PermissionDenied, AgentKind::Codex, std::nullopt},
                              "denied");
    // `.mcp.json` holding Kestrune's entry while its marker names no agent Kestrune knows.
    put(root_ / ".mcp.json", R"({"_kestrune_managed":{"agents":["cursor"]},"mcpServers":{"kestrune":{}}})");
    // Copilot is given an issue of its own, so that the recorded one competes with whatever the
    // `.mcp.json` check would say.
    service().issues().record("agents-P", {"x", AgentIssueKind::WriteFailed, AgentKind::Copilot, "registered"}, "x");

    const auto entries = service().list(std::string("agents-P"));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries[2].installed) << "Cursor";
    EXPECT_EQ(entries[2].detection.note, "fake");
    EXPECT_FALSE(entries[1].installed) << "Codex";
    EXPECT_EQ(entries[1].issue->kind, AgentIssueKind::PermissionDenied);

    // Nothing was recorded for Claude Code. This issue is worked out while listing, from the
    // file's server entry and its marker.
    ASSERT_TRUE(entries[0].issue.has_value()) << "Claude Code reads the unclaimed entry";
    EXPECT_EQ(entries[0].issue->kind, AgentIssueKind::LeftByDisconnect);
    EXPECT_EQ(entries[0].issue->file, ".mcp.json");
    EXPECT_EQ(entries[0].issue->message,
              ".mcp.json still holds the Kestrune server entry and its access token, but its _kestrune_managed marker "
              "lists no agent Kestrune knows, so no agent reads as connected. Retry removes the entry and the marker.");
    EXPECT_EQ(entries[4].issue->message, "registered") << "a registered issue wins over the .mcp.json check";
    // The leftover entry is reported for Claude Code alone and must not spread to the agents that
    // have nothing recorded.
    for (std::size_t i : {3u, 5u, 6u}) EXPECT_FALSE(entries[i].issue.has_value()) << i;

    // Naming `claude-code` in the marker gives the entry an owner. The list reads the file anew on
    // each call, so the issue is gone without any install or uninstall.
    put(root_ / ".mcp.json", R"({"_kestrune_managed":{"agents":["claude-code","cursor"]},"mcpServers":{"kestrune":{}}})");
    EXPECT_FALSE(service().list(std::string("agents-P"))[0].issue.has_value());
}

TEST_F(AgentsServiceTest, AnAgentThisBuildCannotConnectIsListedButNotInstalled) {
    // A second service on the same database, whose table holds only Cursor.
    integrations::AgentIntegrations without_codex;
    without_codex.add(fakes_[static_cast<std::size_t>(AgentKind::Cursor)]);
    AgentsService partial(db_, registry_, without_codex);
    // An empty rewrite function is enough, because the install is refused before it would be
    // called.
    auto installed = partial.install(AgentKind::Codex, "agents-P", kPort, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Unavailable);

    // The list follows the fixed order of agents and not the table, so Codex keeps index 1 and its
    // note says why it cannot be connected.
    const auto entries = partial.list(std::string("agents-P"));
    EXPECT_EQ(entries[1].detection.note, "Codex cannot be connected by this version of Kestrune");
    EXPECT_FALSE(entries[1].detection.detected);
}

}  // namespace
}  // namespace kestrune::services::agents
