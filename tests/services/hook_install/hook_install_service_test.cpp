// The hook install service over a real database and project folder: what an install stores (the
// agent in the definitions' targets, the approval of the exact text), what a refused or failed
// write leaves alone, and what the re-check at re-synchronisation keeps out of an agent's file.
#include "services/hook_install/hook_install_service.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "db/queries/hooks.hpp"
#include "hook_install/command_hash.hpp"
#include "services/agents/agents_service.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::hook_install {
namespace {

namespace fs = std::filesystem;
using kestrune::hook_install::EmitContext;
using kestrune::hook_install::EmitOutput;
using kestrune::hook_install::FileFormat;

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string, so a
// check that some text is absent also holds for a missing file.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folder is made first because an output stream does not create folders. The stream is
// a temporary, so the text is flushed and the file closed before the function returns.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets a fresh fixture with one project and one stop hook, H1, aimed at claude-code and
// codex. The tests change these rows through sql() and then compare the files under root_ and the
// stored rows with the service's answers.
class HookInstallServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        // Ids of their own: the roots this test makes the program remember stay remembered all run long.
        sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('hook-P', 'Project', 'g', 'token-P');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('hook-P', '" + root_.string() + "');"
            "INSERT INTO hook (id, project_id, name, trigger_event, action, install_targets) VALUES "
            "('H1', 'hook-P', 'done', 'stop', 'echo done', '[\"claude-code\",\"codex\"]');");
    }

    // The service is built on the first call and kept for the test, so the emitter counts only on
    // that first call; an emitter passed later is ignored. A test with its own emitter must pass
    // it before anything else, install() included, reaches the service.
    HookInstallService& service(Emitter emitter = kestrune::hook_install::emit_user_hooks) {
        if (!service_) service_ = std::make_unique<HookInstallService>(db_, agents_, std::move(emitter));
        return *service_;
    }

    // The guard lives until the helper returns, which frees the database before the service,
    // sharing the same mutex, needs it. A failed ASSERT leaves only this helper: the test is
    // marked failed but its next line still runs.
    void sql(const std::string& text) {
        auto held = db::lock_db(*db_, "test");
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE((*held)->execute_batch(text).has_value()) << text;
    }
    // Reads the targets from the database rather than from an answer of the service, so the tests
    // see what was really stored. The hook has to exist.
    std::vector<std::string> targets_of(const std::string& id) {
        auto held = db::lock_db(*db_, "test");
        return db::queries::get_hook(**held, id)->install_targets;
    }
    // Counts the approvals of the whole table, whatever the project or agent.
    std::int64_t approvals() {
        auto held = db::lock_db(*db_, "test");
        return std::get<std::int64_t>(**(*held)->query_value("SELECT count(*) FROM hook_command_approval"));
    }

    // Stands for a plain install: the second argument of run() is the uninstall flag, false here.
    // With the default empty list the caller approves no command text.
    InstallResult<InstallPreview> install(const std::string& agent, std::vector<std::string> approved = {},
                                          bool dry_run = false) {
        return service().run(dry_run, false, {"hook-P", agent, std::move(approved)});
    }

    // The order of these members matters: root_ is computed from folder_, and agents_ is built
    // from db_. Destruction runs the other way, so the service goes first and the folder last.
    kestrune::testing::TempFolder folder_{"hook-install"};
    // Links in the temporary path are resolved because tests compare paths as text. The last
    // component is appended afterwards, since canonical() fails on a path that does not exist yet
    // and SetUp creates it.
    fs::path root_ = fs::canonical(folder_.path()) / "project";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    std::shared_ptr<agents::AgentsService> agents_ =
        std::make_shared<agents::AgentsService>(db_, monitor::RegistryHandle{}, integrations::AgentIntegrations{});
    std::unique_ptr<HookInstallService> service_;
};

TEST_F(HookInstallServiceTest, AnApprovedInstallRemembersTheApprovalAndTheTarget) {
    // Two hooks now aim at cursor. H1 also names codex, which shows later that an install for one
    // agent keeps the other targets.
    sql("INSERT INTO hook (id, project_id, name, trigger_event, action, install_targets) VALUES "
        "('H2', 'hook-P', 'lint', 'stop', 'npm run lint', '[\"cursor\"]');"
        "UPDATE hook SET install_targets = '[\"codex\",\"cursor\"]' WHERE id = 'H1';");

    // Only one of the two texts is approved. The missing "echo done" refuses the install as a
    // whole, so not even the approved text is recorded and the count stays 0.
    auto refused = install("cursor", {"npm run lint"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, InstallFailure::Kind::ApprovalMismatch);
    EXPECT_FALSE(fs::exists(root_ / ".cursor/hooks.json"));
    EXPECT_EQ(approvals(), 0);

    // Three texts are passed but two belong to hooks, so two commands are reported as new and two
    // approvals are stored, not three.
    auto written = install("cursor", {"echo done", "npm run lint", "extra text does no harm"});
    ASSERT_TRUE(written.has_value()) << written.error().error.to_string();
    EXPECT_EQ(written->new_commands, (std::vector<std::string>{"echo done", "npm run lint"}));
    EXPECT_EQ(read(root_ / ".cursor/hooks.json"), written->merged_content);
    // Cursor was a target already and is not added a second time.
    EXPECT_EQ(targets_of("H1"), (std::vector<std::string>{"codex", "cursor"}));
    EXPECT_EQ(approvals(), 2);

    // An uninstall empties the file and keeps the developer's targets, so the same install puts
    // the same hooks back (their texts approved already).
    auto removed = service().run(false, true, {"hook-P", "cursor", {}});
    ASSERT_TRUE(removed.has_value());
    // Uninstalling leaves an empty JSON object in place of the hooks; the file itself stays.
    EXPECT_EQ(removed->merged_content, "{}");
    EXPECT_EQ(read(root_ / ".cursor/hooks.json"), "{}");
    EXPECT_EQ(targets_of("H1"), (std::vector<std::string>{"codex", "cursor"}));
    EXPECT_EQ(targets_of("H2"), (std::vector<std::string>{"cursor"}));
    auto again = install("cursor", {"echo done", "npm run lint"});
    ASSERT_TRUE(again.has_value()) << again.error().error.to_string();
    EXPECT_EQ(read(root_ / ".cursor/hooks.json"), written->merged_content);
}

TEST_F(HookInstallServiceTest, ACollisionWithTheDevelopersOwnEntryWritesNothing) {
    // The developer's own Stop entry runs the very command H1 would install for the same event.
    const std::string own = R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo done"}]}]}})";
    put(root_ / ".claude/settings.json", own);
    auto answer = install("claude-code", {}, false);
    ASSERT_TRUE(answer.has_value());
    // A collision is not an error: the call succeeds and carries commit_viable false with a
    // warning, so a caller has to look at the flag to know that nothing was written.
    EXPECT_FALSE(answer->commit_viable);
    EXPECT_EQ(answer->warnings,
              (std::vector<std::string>{"user-authored entry collides with Kestrune command: Stop: echo done"}));
    EXPECT_EQ(read(root_ / ".claude/settings.json"), own);
    EXPECT_EQ(targets_of("H1"), (std::vector<std::string>{"claude-code", "codex"}));
}

TEST_F(HookInstallServiceTest, AnEmptyMergedTextWhoseFileCannotBeDeletedFailsAndKeepsTheTargets) {
    put(root_ / ".codex/config.toml", "[x]\n");
    // Codex is taken out of the targets so that a failed install which still stored its agent
    // would show in the last checks.
    sql("UPDATE hook SET install_targets = '[\"claude-code\"]' WHERE id = 'H1';");
    // Between the read and the delete the file becomes a folder (another program at work), which
    // cannot be deleted as a file.
    auto empty_text = [](kestrune::hook_install::InstallTarget target, const std::vector<db::queries::Hook>&,
                         const std::string&, const EmitContext& context) -> kestrune::hook_install::EmitResult {
        const fs::path path = kestrune::hook_install::hook_config_path(target, context.root);
        // The folder gets a child because fs::remove would delete an empty folder as readily as a
        // file.
        fs::remove(path);
        fs::create_directories(path / "inside");
        // The empty merged text is what makes the service delete the file instead of writing it.
        return EmitOutput{path, "", false, FileFormat::Toml};
    };

    auto answer = service(empty_text).run(false, false, {"hook-P", "codex", {"echo done"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().error.kind(), AppError::Kind::Internal);
    // Only the start of the message is compared, as the rest comes from the operating system and
    // varies.
    EXPECT_TRUE(answer.error().error.payload_text().starts_with("delete " + (root_ / ".codex/config.toml").string() + ": "))
        << answer.error().error.payload_text();
    EXPECT_EQ(targets_of("H1"), (std::vector<std::string>{"claude-code"}));
    EXPECT_TRUE(fs::is_directory(root_ / ".codex/config.toml/inside"));
}

TEST_F(HookInstallServiceTest, ReSyncLeavesOutACommandNobodyApprovedHereAndKeepsApprovedOnes) {
    sql("UPDATE hook SET install_targets = '[\"claude-code\"]' WHERE id = 'H1';");
    ASSERT_TRUE(install("claude-code", {"echo done"}).has_value());
    sql("INSERT INTO hook (id, project_id, name, trigger_event, action, install_targets) VALUES "
        "('H2', 'hook-P', 'other', 'stop', 'npm test', '[\"claude-code\"]');");

    // Unchanged definitions that were approved stay; the new one waits.
    auto kept = service().resync_project("hook-P");
    ASSERT_TRUE(kept.has_value());
    // With H2 held back the file would come out as it already is, so nothing is written.
    EXPECT_EQ(kept->files_written, std::vector<std::string>{});
    // A waiting command is named by its agent and the hash of its text, not by the text itself.
    EXPECT_EQ(kept->awaiting_approval,
              std::vector<std::string>{"claude-code: " + kestrune::hook_install::command_hash("npm test")});
    EXPECT_EQ(read(root_ / ".claude/settings.json").find("npm test"), std::string::npos);

    // A definition changed by a sync operation is taken out of the file, not installed unseen.
    sql("UPDATE hook SET action = 'echo changed' WHERE id = 'H1';");
    auto changed = service().resync_project("hook-P");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->files_written, std::vector<std::string>{(root_ / ".claude/settings.json").string()});
    const std::string text = read(root_ / ".claude/settings.json");
    // Both texts are gone for different reasons: "echo done" no longer belongs to a definition,
    // and "echo changed" has no approval yet.
    EXPECT_EQ(text.find("echo done"), std::string::npos);
    EXPECT_EQ(text.find("echo changed"), std::string::npos);

    // Approving it through an install lets the next re-check keep it.
    ASSERT_TRUE(install("claude-code", {"echo changed", "npm test"}).has_value());
    auto approved = service().resync_project("hook-P");
    ASSERT_TRUE(approved.has_value());
    EXPECT_TRUE(approved->awaiting_approval.empty());
    EXPECT_NE(read(root_ / ".claude/settings.json").find("echo changed"), std::string::npos);
}

TEST_F(HookInstallServiceTest, ReSyncRewritesOnlyFilesAnInstallWroteAndDropsDeletedDefinitions) {
    sql("UPDATE hook SET install_targets = '[\"claude-code\"]' WHERE id = 'H1';");
    ASSERT_TRUE(install("claude-code", {"echo done"}).has_value());
    ASSERT_TRUE(service().run(false, true, {"hook-P", "claude-code", {}}).has_value());
    // Uninstalled by the developer: a re-check leaves the file as it is although the target stays.
    auto after_uninstall = service().resync_project("hook-P");
    ASSERT_TRUE(after_uninstall.has_value());
    EXPECT_EQ(after_uninstall->files_written, std::vector<std::string>{});
    EXPECT_EQ(read(root_ / ".claude/settings.json").find("echo done"), std::string::npos);

    // Installing again makes the file one that a re-check looks after, which the uninstall above
    // had ended.
    ASSERT_TRUE(install("claude-code", {"echo done"}).has_value());
    // Without this check the final search could pass merely because the command was never in the
    // file.
    ASSERT_NE(read(root_ / ".claude/settings.json").find("echo done"), std::string::npos);
    sql("DELETE FROM hook WHERE id = 'H1';");
    auto after_delete = service().resync_project("hook-P");
    ASSERT_TRUE(after_delete.has_value());
    EXPECT_EQ(after_delete->files_written, std::vector<std::string>{(root_ / ".claude/settings.json").string()});
    EXPECT_EQ(read(root_ / ".claude/settings.json").find("echo done"), std::string::npos);
}

TEST_F(HookInstallServiceTest, TargetsWithoutAHookSurfaceAnswerClearly) {
    // Antigravity's surface is a block in AGENTS.md, which a broken fence keeps Kestrune out of.
    put(root_ / "AGENTS.md", "notes\n<!-- kestrune:end -->\n");
    struct Case {
        std::string agent;
        InstallFailure::Kind kind;
        std::string text;
        // The caller's choice, not the program's fault: a refusal (400), never an internal error.
        AppError::Kind error_kind = AppError::Kind::Invalid;
    };
    // The agent id must match exactly: "claude" is unknown although "claude-code" exists. No row
    // sets error_kind, so the default Invalid is expected throughout.
    const std::vector<Case> cases = {
        {"opencode", InstallFailure::Kind::App,
         "OpenCode has no hook-command surface; Kestrune installs its recorders as a plugin from Connected agents"},
        {"copilot", InstallFailure::Kind::App,
         "User hooks are not offered for GitHub Copilot; Kestrune installs its recorders from Connected agents"},
        {"antigravity", InstallFailure::Kind::App,
         "Antigravity AGENTS.md has unmatched '<!-- kestrune:end -->' fence; refusing to strip \u2014 fix the file "
         "manually"},
        {"claude", InstallFailure::Kind::App, "unknown agent_id 'claude'"},
    };
    for (const auto& c : cases) {
        // A dry run with nothing approved is enough, because these targets are refused before
        // approval or writing matters.
        auto answer = install(c.agent, {}, true);
        ASSERT_FALSE(answer.has_value()) << c.agent;
        EXPECT_EQ(answer.error().kind, c.kind) << c.agent;
        EXPECT_EQ(answer.error().error.payload_text(), c.text);
        EXPECT_EQ(answer.error().error.kind(), c.error_kind) << c.agent;
    }
}

}  // namespace
}  // namespace kestrune::services::hook_install
