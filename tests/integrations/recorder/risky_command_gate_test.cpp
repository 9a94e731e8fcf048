// The risky-command confirmation hook, run through `sh -c` with Node as Claude Code runs it: which
// commands get the "ask" answer, with which label, and the silence for Copilot sessions.
#include <fstream>

#include <gtest/gtest.h>

#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_fixture.hpp"
#include "integrations/recorder/risky_command_gate.hpp"
#include "services/utterance_scan/risky_commands.hpp"
#include "support/git_repo.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::recorder;

std::string ask_line(std::string_view label) {
    return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask","permissionDecisionReason":"Kestrune: production-class command ()" +
           std::string(label) + R"(); confirm before running"}})" + "\n";
}

nlohmann::json bash_input(std::string command, std::string mode = "default") {
    return {{"session_id", "s1"}, {"tool_name", "Bash"}, {"permission_mode", std::move(mode)},
            {"tool_input", {{"command", std::move(command)}}}, {"transcript_path", "/t.jsonl"}};
}

class RiskyCommandGate : public RecorderTest {
public:
    std::string answer(const nlohmann::json& input) { return answer_text(input.dump()); }
    std::string answer_text(const std::string& input) {
        return run(wrap_node_command(risky_command_gate_script()), input).out;
    }

    struct Case {
        std::string command;
        std::string label;  // empty: no answer
    };
    // Each command, the call's folder `cwd` when given, gets the "ask" answer with its label, or none.
    void expect_answers(const std::vector<Case>& cases, const std::string& cwd = "") {
        for (const Case& c : cases) {
            nlohmann::json input = bash_input(c.command);
            if (!cwd.empty()) input["cwd"] = cwd;
            EXPECT_EQ(answer(input), c.label.empty() ? "" : ask_line(c.label)) << c.command;
        }
    }
};

TEST(RiskyCommandGateText, FitsAHookCommandAndAClaudeHookGroup) {
    EXPECT_TRUE(risky_command_gate_script().starts_with(std::string(kHookMarker) + "const P=[/"));
    EXPECT_TRUE(obeys_hook_quoting(risky_command_gate_script()));
    const nlohmann::json group = risky_command_gate_group();
    EXPECT_EQ(group["matcher"], "Bash");
    ASSERT_EQ(group["hooks"].size(), 1u);
    EXPECT_EQ(group["hooks"][0]["type"], "command");
    EXPECT_EQ(group["hooks"][0]["timeout"], 2);
    EXPECT_EQ(group["hooks"][0]["command"], wrap_node_command(risky_command_gate_script()));
}

TEST_F(RiskyCommandGate, EachPatternAsksWithItsLabel) {
    const std::vector<std::string> commands = {
        "npx prisma migrate deploy", "npx wrangler deploy", "vercel --prod",
        "npm publish",               "git push --force origin main", "git push origin +main",
        "terraform apply",           "psql -c 'DROP TABLE users;'",  "rm -rf /",
    };
    const auto table = services::utterance_scan::risky_command_table();
    ASSERT_EQ(commands.size(), table.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(answer(bash_input(commands[i])), ask_line(table[i].label)) << commands[i];
    }
}

TEST_F(RiskyCommandGate, WhichCommandsAsk) {
    expect_answers({
        {"git push origin main", ""},
        {"npm publish-dry", ""},
        {"rm -f /tmp/x", ""},
        {"git push --dry-run --force origin main", ""},
        {"npm publish --dry-run", ""},
        {"git push --dry-run=true --force", "git force push"},
        {"git push --dry-run true --force", "git force push"},
        {"git push --dry-run --no-verify --force", "git force push"},
        {"git -C repo push --dry-run --force", "git force push"},
        {"git push --dry-run --receive-pack=x --force", "git force push"},
        {"ls; rm -rf /", "recursive rm from / or ~"},
        {"make && Git Push -F origin main", "git force push"},
        {"echo 'rm -rf /'", "recursive rm from / or ~"},
        {"echo ok\n# rm -rf ~", "recursive rm from / or ~"},
        {"git push \\\r\n  --force origin main", "git force push"},
        {"npm\tpublish", "npm publish"},
        {"npm\xC2\xA0publish", "npm publish"},
        {"git push --dry-run origin main; DROP TABLE users;", "DROP TABLE or DATABASE"},
    });
}

// A git alias is what git runs for it: the repository's and the user's, a `!` alias as its shell
// line, an alias of an alias; git's own commands are never an alias.
TEST_F(RiskyCommandGate, AGitAliasAsksAsTheCommandGitRunsForIt) {
    GitRepo repo(work.path() / "repo");
    repo.git("config alias.pushf 'push --force'");
    repo.git("config alias.ship '!git fetch -q && git push -f origin main'");
    repo.git("config alias.pf2 pushf");
    repo.git("config alias.release '!npm publish'");
    repo.git("config alias.trial 'push --dry-run --force'");
    repo.git("config alias.status 'push --force'");
    std::ofstream(home.path() / ".gitconfig") << "[alias]\n\tPlus = push origin +main\n\tsync = pull --rebase\n";
    // Git applies a `-c` set on the line over every config file, and `-C` reads the aliases of the
    // repository it moves to.
    GitRepo other(work.path() / "other");
    other.git("config alias.up 'push --force'");
    expect_answers({
        {"git -c alias.pf='push --force' pf origin main", "git force push"},
        {"git -c 'alias.pf=push --force' pf origin main", "git force push"},
        {"git -c alias.pushf='push -n' pushf origin main", ""},
        {"git -C ../other up origin main", "git force push"},
        {"git up origin main", ""},
        {"git pushf origin main", "git force push"},
        {"git -c core.quotepath=off pushf", "git force push"},
        {"git ship", "git force push"},
        {"git pf2", "git force push"},
        {"(cd . && git release)", "npm publish"},
        {"git plus", "git force push by refspec"},
        {"git status && git sync", ""},
        {"git trial origin main", ""},
        {"git nosuch --force", ""},
    }, repo.dir().string());
}

// An alias from a variable through `--config-env`, as `GIT_TRACE=1` shows git expanding it, and
// git's options as the shell splits them, blanks quoted or escaped.
TEST_F(RiskyCommandGate, AnAliasFromTheLinesVariableOrThroughAQuotedFolderAsksAsGitRunsIt) {
    GitRepo repo(work.path() / "repo");
    repo.git("config alias.up 'push --force'");
    GitRepo other(work.path() / "other dir");
    other.git("config alias.out 'push --force'");
    expect_answers({
        {"PF='push --force' git --config-env=alias.pf=PF pf origin main", "git force push"},
        {"PF='push --force' git --config-env alias.pf=PF pf origin main", "git force push"},
        {"env PF='push --force' git --config-env=alias.pf=PF pf origin main", "git force push"},
        {"export PF='push --force'; git --config-env=alias.pf=PF pf origin main", "git force push"},
        {"PF='push --force' && git --config-env=alias.pf=PF -C . pf", "git force push"},
        {"PF=status git --config-env=alias.up=PF up origin main", ""},
        // The repository's alias is passed over for a variable the line does not show.
        {"git --config-env=alias.up=PF up origin main", ""},
        {"export PF='push --force'; unset PF; git --config-env=alias.pf=PF pf", ""},
        {"git -C \"../other dir\" out origin main", "git force push"},
        {"git -C '../other dir' out origin main", "git force push"},
        {"git -C ../other\\ dir out origin main", "git force push"},
        {"git --git-dir=\"../other dir/.git\" -c alias.y='push --force' y origin main", "git force push"},
        {"git --work-tree \"../other dir\" -c alias.y='push --force' y", "git force push"},
        {"sh -c 'git -C \"../other dir\" out origin main'", "git force push"},
        {"git -C \"../other dir\" status && git -C . up", "git force push"},
    }, repo.dir().string());
}

TEST_F(RiskyCommandGate, OnlyTheMainAgentsBashCallsInAskingModesAreChecked) {
    const std::string force = "git push --force origin main";
    nlohmann::json sub_agent = bash_input(force);
    sub_agent["agent_id"] = "sub-1";
    nlohmann::json null_agent = bash_input(force);
    null_agent["agent_id"] = nullptr;
    nlohmann::json edit = bash_input(force);
    edit["tool_name"] = "Edit";
    struct Case {
        std::string name;
        std::string input;
        bool asks;
    };
    nlohmann::json no_mode = bash_input(force);
    no_mode.erase("permission_mode");
    nlohmann::json null_mode = bash_input(force);
    null_mode["permission_mode"] = nullptr;
    const std::vector<Case> cases = {
        {"default", bash_input(force).dump(), true},
        {"acceptEdits", bash_input(force, "acceptEdits").dump(), true},
        {"auto", bash_input(force, "auto").dump(), true},
        {"bypassPermissions", bash_input(force, "bypassPermissions").dump(), false},
        {"plan", bash_input(force, "plan").dump(), false},
        {"no mode given", no_mode.dump(), true},
        {"mode null", null_mode.dump(), true},
        {"sub-agent", sub_agent.dump(), false},
        {"agent id null", null_agent.dump(), true},
        {"other tool", edit.dump(), false},
        {"not JSON", "git push --force origin main", false},
        {"cut JSON", bash_input(force).dump().substr(0, 60), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_text(c.input), c.asks ? ask_line("git force push") : "") << c.name;
    }
}

TEST_F(RiskyCommandGate, CopilotSessionsAreLeftAlone) {
    nlohmann::json copilot = bash_input("git push --force origin main");
    copilot.erase("transcript_path");
    copilot["timestamp"] = "2025-01-01T00:00:00Z";
    const std::string route = "/api/v1/internal/hook/session-agent";

    api.answer(route, 200, R"({"agent":"copilot"})");
    EXPECT_EQ(answer(copilot), "");
    const auto asked = api.received();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, route);
    EXPECT_EQ(asked[0].json, (nlohmann::json{{"session_id", "s1"}}));
    EXPECT_EQ(*asked[0].header("x-kestrune-local-token"), "local-token-1");

    api.answer(route, 200, R"({"agent":"claude"})");
    EXPECT_EQ(answer(copilot), ask_line("git force push"));
    api.answer(route, 404, R"({"agent":"copilot"})");
    EXPECT_EQ(answer(copilot), ask_line("git force push"));
    api.answer(route, 200, R"({"agent":"copilot","pad":")" + std::string(1100, 'x') + R"("})");
    EXPECT_EQ(answer(copilot), ask_line("git force push"));
    const std::size_t asked_so_far = api.received().size();
    // A Claude Code session (it has a transcript) is not looked up.
    EXPECT_EQ(answer(bash_input("git push --force origin main")), ask_line("git force push"));
    EXPECT_EQ(api.received().size(), asked_so_far);

    // When the program cannot be asked, the developer is still asked.
    std::filesystem::remove(home / ".kestrune" / "manifest.json");
    EXPECT_EQ(answer(copilot), ask_line("git force push"));
}

}  // namespace
}  // namespace kestrune::testing
