// GitHub Copilot's files in a temporary repository: the repository-root refusal, the recorder file,
// the instructions block round trip and the session-start reader run as Copilot runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/agents/copilot_hooks.hpp"
#include "integrations/agents/copilot_instructions.hpp"
#include "integrations/agents/copilot_integration.hpp"
#include "integrations/agents/session_readers.hpp"
#include "integrations/project_files.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "integrations/recorder/node_command.hpp"

namespace kestrune::integrations::agents {
namespace {

using namespace integrations::test;
using nlohmann::json;

// Connects and disconnects Copilot in a temporary git repository, then runs the session reader
// through a shell on files laid out by hand. The connect tests compare file contents before and
// after, so a refusal has to leave the files it checks as they were, and a disconnect has to give
// back the developer's bytes. The instructions tests need no folder, as they pass strings through
// the pair of functions that add and remove the block. The reader tests use their own fixture and
// write the digest file to the same path where a connect puts it.
class CopilotTest : public ::testing::Test {
protected:
    // The project folder has to be a repository root before a connect, which otherwise refuses it
    // and writes nothing.
    void SetUp() override { init_repository(root(), {}); }
    fs::path root() const { return project.root; }
    // The disconnect tests pass an empty event list, so a disconnect has to find the recorders
    // from the files themselves and not from the events it is given.
    ConnectContext context(std::vector<std::string> events = default_recorder_events()) const {
        return {"proj-1", root(), "tok", 4711, std::move(events)};
    }
    // Keeps the order of the input, so a comparison also checks the order in which files are
    // reported. fs::relative resolves symbolic links on both sides, so a temporary folder reached
    // through a link still gives short paths.
    std::vector<std::string> relative(const std::vector<fs::path>& paths) const {
        std::vector<std::string> out;
        for (const auto& path : paths) out.push_back(fs::relative(path, root()).string());
        return out;
    }

    Project project;
    CopilotIntegration copilot;
};

TEST_F(CopilotTest, AFolderInsideARepositoryIsRefusedAndNothingIsWritten) {
    const fs::path sub = root() / "packages" / "app";
    fs::create_directories(sub);
    ConnectContext inside = context();
    // Only the root is changed: the folder lies in the repository made by SetUp, two levels below
    // its root, and the message has to name it as packages/app.
    inside.root = sub;
    auto result = copilot.connect(inside);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().get<IntegrationError::NotRepositoryRoot>());
    EXPECT_EQ(result.error().display(),
              "GitHub Copilot loads hooks from the root of the git repository, and this project is the folder "
              "packages/app inside one. Nothing was written. Open the repository root as a Kestrune project and "
              "connect GitHub Copilot there.");
    EXPECT_TRUE(tree_of(sub).empty());
    EXPECT_FALSE(fs::exists(root() / ".gitignore"));
}

TEST_F(CopilotTest, ConnectWritesEveryFileOnceAndDisconnectTakesExactlyThatOut) {
    put(root() / ".github" / "copilot-instructions.md", "Use tabs.\n");
    auto connected = copilot.connect(context());
    ASSERT_TRUE(connected) << connected.error().display();
    EXPECT_EQ(relative(connected->files_written),
              (std::vector<std::string>{".mcp.json", ".github/hooks/kestrune.json",
                                        ".kestrune/hooks/copilot-session-start.json",
                                        ".github/copilot-instructions.md"}));
    EXPECT_TRUE(connected->gitignore_updated);
    const std::string gitignore = content_of(root() / ".gitignore");
    // Each entry has its own marker line directly above it, which ties the entry to Kestrune when
    // the disconnect cleans up.
    for (const char* entry : {".mcp.json", ".github/hooks/kestrune.json", ".kestrune/hooks/"}) {
        EXPECT_NE(gitignore.find(std::string("# kestrune-managed\n") + entry + "\n"), std::string::npos) << entry;
    }

    const json hooks = json::parse(content_of(copilot_hooks_path(root())));
    EXPECT_EQ(hooks["version"], 1);
    std::vector<std::string> events;
    for (const auto& [event, entries] : hooks["hooks"].items()) events.push_back(event);
    // nlohmann sorts; the file's own order is checked on the text below.
    EXPECT_EQ(events.size(), 5u);
    // Parsing loses the order of the keys, so the positions of their first occurrences in the raw
    // text stand in for it.
    const std::string text = content_of(copilot_hooks_path(root()));
    EXPECT_LT(text.find("sessionStart"), text.find("subagentStart"));
    EXPECT_LT(text.find("subagentStart"), text.find("userPromptSubmitted"));
    EXPECT_LT(text.find("userPromptSubmitted"), text.find("postToolUse"));
    EXPECT_LT(text.find("postToolUse"), text.find("agentStop"));
    EXPECT_EQ(hooks["hooks"]["sessionStart"].size(), 2u);
    // The reader comes first of the two session-start entries.
    EXPECT_EQ(hooks["hooks"]["sessionStart"][0]["command"], copilot_session_reader_command());
    EXPECT_EQ(hooks["hooks"]["postToolUse"][0]["matcher"], kCopilotToolMatcher);
    EXPECT_EQ(hooks["hooks"]["agentStop"][0]["timeoutSec"], 2);

    auto again = copilot.connect(context());
    ASSERT_TRUE(again) << again.error().display();
    // files_written lists what this call changed, so a repeated connect with the same context
    // reports nothing.
    EXPECT_TRUE(again->files_written.empty());

    auto removed = copilot.disconnect(context({}));
    ASSERT_TRUE(removed) << removed.error().display();
    // The recorder file goes, and so does its folder once empty, while `.github` stays because the
    // developer's instructions file is in it.
    EXPECT_FALSE(fs::exists(copilot_hooks_path(root())));
    EXPECT_FALSE(fs::exists(root() / ".github" / "hooks"));
    EXPECT_FALSE(fs::exists(root() / ".kestrune" / "hooks"));
    EXPECT_EQ(content_of(root() / ".github" / "copilot-instructions.md"), "Use tabs.\n");
    EXPECT_EQ(content_of(root() / ".gitignore").find("kestrune-managed"), std::string::npos);
}

// The file sits at the path Kestrune would use but holds no recorder. The connect refuses it and
// adds no ignore entry, which could hide the developer's file from git. The disconnect succeeds,
// as there is nothing of Kestrune's in that file to take out.
TEST_F(CopilotTest, TheDevelopersOwnHooksFileIsNeitherOverwrittenNorIgnoredNorRemoved) {
    const std::string own = R"({"version":1,"hooks":{"sessionStart":[{"type":"command","command":"echo hi"}]}})";
    put(copilot_hooks_path(root()), own);
    auto connected = copilot.connect(context());
    ASSERT_FALSE(connected);
    ASSERT_TRUE(connected.error().get<IntegrationError::LeftUntouched>());
    EXPECT_EQ(content_of(copilot_hooks_path(root())), own);
    EXPECT_EQ(content_of(root() / ".gitignore").find(".github/hooks/kestrune.json"), std::string::npos);
    auto removed = copilot.disconnect(context({}));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(content_of(copilot_hooks_path(root())), own);
}

// Unlike a file that is wholly the developer's, one holding both kinds of entry makes the
// disconnect fail. `.mcp.json` must still be as it was, so that a refusal does not leave the
// project half disconnected.
TEST_F(CopilotTest, AHooksFileMixingRecordersWithTheDevelopersHooksStopsTheDisconnect) {
    ASSERT_TRUE(copilot.connect(context()));
    json hooks = json::parse(content_of(copilot_hooks_path(root())));
    hooks["hooks"]["agentStop"].push_back({{"type", "command"}, {"command", "echo mine"}});
    put(copilot_hooks_path(root()), hooks.dump());
    const std::string mcp_before = content_of(root() / ".mcp.json");
    auto removed = copilot.disconnect(context({}));
    ASSERT_FALSE(removed);
    ASSERT_TRUE(removed.error().get<IntegrationError::NotDisconnected>());
    EXPECT_EQ(content_of(root() / ".mcp.json"), mcp_before);
}

TEST_F(CopilotTest, AnUnsafeProjectIdWritesNoRecorderFile) {
    ConnectContext unsafe = context();
    unsafe.project_id = "has space";
    std::vector<std::string> notes;
    // Calls the writer directly to see its own result: an id it cannot use is a success with
    // Unchanged and one note, not an error.
    auto written = write_copilot_hooks(unsafe, notes);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, HooksWrite::Unchanged);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("The GitHub Copilot recorders were not installed because the project id"));
    EXPECT_FALSE(fs::exists(copilot_hooks_path(root())));
}

TEST(CopilotInstructionsBlock, TheBlockComesOutLeavingTheDevelopersBytes) {
    const std::vector<std::string> texts = {
        "",
        "Use tabs.\n",
        "Use tabs.",
        "Use tabs.\r\nNo globals.\r\n",
        "\xEF\xBB\xBFUse tabs.\n",
        "Top.\n<!-- kestrune:start -->\nold\n<!-- kestrune:end -->\nBottom.\n",
    };
    for (const std::string& text : texts) {
        const std::string with_block = copilot_instructions_text(text);
        EXPECT_NE(with_block.find("<!-- kestrune:start -->"), std::string::npos) << text;
        // Adding the block to text that already has it changes nothing, so repeated connects do
        // not pile up blocks or blank lines.
        EXPECT_EQ(copilot_instructions_text(with_block), with_block) << text;
        const auto without = copilot_instructions_without_block(with_block);
        ASSERT_TRUE(without) << text;
        // Only the last text matches. Its old block was replaced by the new one, so removal gives
        // the two lines around it and not the original text.
        if (text.find("old") != std::string::npos) {
            EXPECT_EQ(*without, "Top.\nBottom.\n");
        } else {
            EXPECT_EQ(*without, text);
        }
    }
    // No block gives an empty optional, which differs from the first text above, where the block
    // is removed and an empty string is left.
    EXPECT_FALSE(copilot_instructions_without_block("no block here\n"));

    // The developer wrote on after the block while connected: their lines join what stood before
    // it, without the blank line the block was put after.
    for (const std::string& text : {std::string("Use tabs.\n"), std::string("Use tabs.\r\nNo globals.\r\n")}) {
        const std::string ending = text.ends_with("\r\n") ? "\r\n" : "\n";
        // The text with the block ends in a line ending, so "More." starts a line of its own, as
        // it would when typed at the end of the file.
        const auto without = copilot_instructions_without_block(copilot_instructions_text(text) + "More." + ending);
        ASSERT_TRUE(without) << text;
        EXPECT_EQ(*without, text + "More." + ending);
    }
}

class CopilotReaderTest : public ::testing::Test {
protected:
    testing::ShellRun read(const json& input) {
        return testing::run_shell(copilot_session_reader_command(), input.dump(), home.path());
    }
    testing::TempFolder home{"copilot-home"};
    Project project;
};

TEST_F(CopilotReaderTest, TheReaderPrintsTheDigestWithTheSessionSentenceOnlyForAMainSession) {
    // Drops the first nine characters and the last one, so that only the part inside the command's
    // wrapper is checked. The numbers depend on that wrapper and must change with it.
    EXPECT_TRUE(kestrune::testing::obeys_hook_quoting(copilot_session_reader_command().substr(9, copilot_session_reader_command().size() - 10)));
    fs::create_directories(project.root / ".git");
    put(project.root / ".kestrune" / "hooks" / "copilot-session-start.json", R"({"additionalContext":"DIGEST"})");
    fs::create_directories(project.root / "src" / "deep");
    const std::string sentence =
        "\n\nYour Kestrune agent session id is s-1. Pass it as agent_session_hint to kestrune_declare_intent, "
        "kestrune_set_active_ticket and kestrune_update_task_status so your work is attributed to the ticket.";
    struct Case {
        json input;
        std::string out;
    };
    // From src/deep the reader has to climb two folders to find the digest. A parent agent id, or
    // a session id with a space in it, drops the sentence but keeps the digest. A relative folder,
    // or one outside the project, prints nothing.
    const std::vector<Case> cases = {
        {{{"sessionId", "s-1"}, {"cwd", (project.root / "src" / "deep").string()}},
         json({{"additionalContext", "DIGEST" + sentence}}).dump()},
        {{{"sessionId", "s-1"}, {"cwd", project.root.string()}, {"parentAgentId", "p"}},
         json({{"additionalContext", "DIGEST"}}).dump()},
        {{{"sessionId", "s 1"}, {"cwd", project.root.string()}}, json({{"additionalContext", "DIGEST"}}).dump()},
        {{{"sessionId", "s-1"}, {"cwd", "relative/dir"}}, ""},
        {{{"sessionId", "s-1"}, {"cwd", home.path().string()}}, ""},
    };
    for (const Case& c : cases) {
        const auto run = read(c.input);
        // The exit code is zero even when there is nothing to print, so a missing digest does not
        // show up as a failed hook.
        EXPECT_EQ(run.exit_code, 0) << c.input.dump();
        EXPECT_EQ(run.out, c.out) << c.input.dump();
    }
}

}  // namespace
}  // namespace kestrune::integrations::agents
