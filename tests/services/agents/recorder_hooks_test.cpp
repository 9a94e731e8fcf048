// The recorder hooks the Hooks panel lists, read from the files the real integrations wrote: each
// of Kestrune's hooks with its event, matcher and what it does, and nothing of the developer's own
// hooks, of hooks emitted from the project's definitions, or of a file reached through a link.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "services/agents/agents_service.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::agents {
namespace {

namespace fs = std::filesystem;

struct Listed {
    std::string agent, file, purpose, event, matcher;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.agent << " " << l.file << " " << l.purpose << " " << l.event << " " << l.matcher;
}

class RecorderHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        auto held = db::lock_db(*db_, "test");
        ASSERT_TRUE(held);
        ASSERT_TRUE((**held).execute_batch(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('hooks-P', 'P', 'g', 'token-P'), "
            "('hooks-Bare', 'Bare', 'g', 't');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('hooks-P', '" + root_.string() + "');"));
    }

    void install(AgentKind agent) {
        auto installed = service_.install(agent, "hooks-P", 41234, [] { return Result<void>{}; });
        ASSERT_TRUE(installed) << installed.error();
    }

    std::vector<Listed> listed(const std::string& project = "hooks-P") {
        auto hooks = service_.recorder_hooks(project);
        EXPECT_TRUE(hooks) << hooks.error();
        std::vector<Listed> out;
        for (const auto& h : hooks.value_or(std::vector<InstalledRecorderHook>{})) {
            out.push_back({std::string(integrations::agent_wire_id(h.agent)), h.file.lexically_relative(root_).string(),
                           std::string(recorder_purpose_text(h.purpose)), h.event.value_or("-"), h.matcher.value_or("-")});
            // A hook listed with an event carries its command, a plugin neither.
            EXPECT_EQ(h.event.has_value(), h.command.has_value());
        }
        return out;
    }

    kestrune::testing::TempFolder folder_{"recorder-hooks"};
    fs::path root_ = folder_ / "project";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    AgentsService service_{db_, monitor::RegistryHandle{}, integrations::builtin_agent_integrations()};
};

TEST_F(RecorderHooksTest, ListsEachInstalledAgentsRecordersAndNothingElse) {
    EXPECT_TRUE(listed().empty());
    install(AgentKind::ClaudeCode);
    install(AgentKind::Cursor);
    install(AgentKind::OpenCode);
    // The developer's own hook and one emitted from the project's hook definitions stay out.
    const fs::path settings = root_ / ".claude/settings.json";
    auto document = nlohmann::json::parse(std::ifstream(settings));
    document["hooks"]["Stop"].push_back({{"hooks", {{{"type", "command"}, {"command", "npm run lint"}}}}});
    document["hooks"]["Stop"].push_back(
        {{"_kestrune", true}, {"hooks", {{{"type", "command"}, {"command", "echo kestrune-hook defined"}}}}});
    std::ofstream(settings, std::ios::trunc) << document.dump(2);

    const std::string claude = ".claude/settings.json", cursor = ".cursor/hooks.json";
    const std::vector<Listed> expected = {
        {"claude-code", claude, "records", "PostToolUse", "Edit|Write|MultiEdit|NotebookEdit|Bash"},
        {"claude-code", claude, "guard", "PreToolUse", "Bash"},
        {"claude-code", claude, "records", "PreToolUse", "Bash"},
        {"claude-code", claude, "context", "SessionStart", ""},
        {"claude-code", claude, "records", "Stop", "-"},
        {"claude-code", claude, "context", "UserPromptSubmit", ""},
        {"claude-code", claude, "records", "UserPromptSubmit", ""},
        {"cursor", cursor, "records", "afterFileEdit", "-"},
        {"cursor", cursor, "records", "afterShellExecution", "-"},
        {"cursor", cursor, "records", "stop", "-"},
        {"opencode", ".opencode/plugins/kestrune.ts", "plugin", "-", "-"},
    };
    EXPECT_EQ(listed(), expected);
    EXPECT_TRUE(listed("hooks-Bare").empty());
}

TEST_F(RecorderHooksTest, AHooksFileReachedThroughALinkIsNotRead) {
    install(AgentKind::ClaudeCode);
    const fs::path hooks = root_ / ".claude/settings.json";
    const fs::path elsewhere = folder_ / "elsewhere.json";
    fs::copy_file(hooks, elsewhere);
    fs::remove(hooks);
    fs::create_symlink(elsewhere, hooks);
    // Still connected as far as the agents list goes: only the link keeps its hooks out.
    ASSERT_TRUE(service_.list(std::string("hooks-P"))[0].installed);
    EXPECT_TRUE(listed().empty());
}

// Gemini CLI's settings file is both its MCP file and its hooks file: the Agents panel lists the
// files an agent has, each once.
TEST_F(RecorderHooksTest, TheAgentsListNamesEachFileOfAnAgentOnce) {
    for (AgentKind agent : {AgentKind::ClaudeCode, AgentKind::Codex, AgentKind::Cursor, AgentKind::OpenCode,
                            AgentKind::Antigravity, AgentKind::Copilot, AgentKind::Gemini}) {
        install(agent);
    }
    for (const AgentListEntry& entry : service_.list(std::string("hooks-P"))) {
        SCOPED_TRACE(integrations::agent_wire_id(entry.agent));
        EXPECT_TRUE(entry.installed);
        std::vector<fs::path> once = entry.files;
        std::sort(once.begin(), once.end());
        once.erase(std::unique(once.begin(), once.end()), once.end());
        EXPECT_EQ(once.size(), entry.files.size());
        EXPECT_FALSE(entry.files.empty());
    }
}

}  // namespace
}  // namespace kestrune::services::agents
