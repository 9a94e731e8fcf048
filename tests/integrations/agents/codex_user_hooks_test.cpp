// The Codex emitter of the project's own hooks: the fenced block, the `[features]` switch edited in
// the developer's table, left to the connect's block, or carried by the fenced block itself (never
// in front of the developer's text), and the refusals for broken fences and for text that is not
// TOML.
#include <gtest/gtest.h>

#include "integrations/agents/codex_toml.hpp"
#include "integrations/agents/codex_user_hooks.hpp"
#include "integrations/text_lines.hpp"

namespace kestrune::integrations::agents {
namespace {

// Turns lists of project hooks and the existing text of a config file into new text, and compares
// whole strings. codex_hook_entries builds the fenced block alone, emit_codex_hooks places it in
// the existing text and settles where the switch stands, and the two fenced-switch functions take
// that switch out of a block already in the text or put it back. This list is the shared input:
// just its first hook gives an entry, since the second is inactive and the third names an event
// with no Codex counterpart.
const std::vector<CodexUserHook> kOneActive = {{"pre_shell_execution", std::nullopt, "echo \"hi\"\tthere", true},
                                               {"stop", std::nullopt, "never", false},
                                               {"unknown_event", std::nullopt, "never", true}};

// The block for the list above, without a switch. No matcher was given, so the shell trigger falls
// back to "^Bash$", and the quotes and the tab in the command come out as TOML escapes.
const std::string kOneActiveBlock =
    "# kestrune:start\n[[hooks.PreToolUse]]\nmatcher = \"^Bash$\"\n[[hooks.PreToolUse.hooks]]\ntype = \"command\"\n"
    "command = \"echo \\\"hi\\\"\\tthere\"\n\n# kestrune:end\n";

TEST(CodexUserHooks, EntriesPerTriggerEvent) {
    EXPECT_EQ(codex_hook_entries(kOneActive), kOneActiveBlock);
    // A matcher that is given goes in as it stands, in place of the "^Bash$" default.
    EXPECT_EQ(codex_hook_entries({{"pre_shell_execution", "Bash|Shell", "x", true}}),
              "# kestrune:start\n[[hooks.PreToolUse]]\nmatcher = \"Bash|Shell\"\n[[hooks.PreToolUse.hooks]]\n"
              "type = \"command\"\ncommand = \"x\"\n\n# kestrune:end\n");
    // An empty list still gives both fences here; leaving the block out when no hook is active is
    // up to emit_codex_hooks.
    EXPECT_EQ(codex_hook_entries({}), "# kestrune:start\n# kestrune:end\n");
}

TEST(CodexUserHooks, TheFeatureSwitchIsTheDevelopersEditedInPlaceTheConnectsOrTheBlocksOwn) {
    const std::string own_switch = "[features]\ncodex_hooks = true\n\n";
    // The first 17 characters are the start fence with its newline, so the switch lands right
    // behind the fence and ahead of the entries. A change to the fence text must change this
    // number too.
    const std::string block_with_switch = "# kestrune:start\n" + own_switch + kOneActiveBlock.substr(17);
    const std::string managed =
        "# kestrune-managed-start v=1 project=P\n[features]\ncodex_hooks = true\n\n[mcp_servers.kestrune]\n"
        "url = \"http://127.0.0.1:1/mcp\"\n# kestrune-managed-end\n";
    struct Case {
        std::string existing;
        std::string content;
    };
    // An old block is dropped and the new one goes to the end, or in front of the connect's block
    // if there is one, even when the old one stood after it. With a developer's `[features]`, the
    // key goes directly under the header, because at the end of the text it would fall into `[x]`.
    // A CRLF first line makes the whole result CRLF, the new block included.
    const std::vector<Case> cases = {
        {"", block_with_switch},
        {"model = \"o3\"\n", "model = \"o3\"\n\n" + block_with_switch},
        {"a = 1\r\n# kestrune:start\nold = 1\n# kestrune:end\n", with_line_ending("a = 1\n\n" + block_with_switch, "\r\n")},
        {managed, kOneActiveBlock + "\n" + managed},
        {"m = 1\n\n" + managed + "# kestrune:start\n# kestrune:end\n", "m = 1\n\n" + kOneActiveBlock + "\n" + managed},
        {"[features]\ncodex_hooks = true\n", "[features]\ncodex_hooks = true\n\n" + kOneActiveBlock},
        {"[features]\nweb = 1\n[x]\ny = 2\n", "[features]\ncodex_hooks = true\nweb = 1\n[x]\ny = 2\n\n" + kOneActiveBlock},
        {"[features]\ncodex_hooks = false\nweb = 1\n", "[features]\ncodex_hooks = true\nweb = 1\n\n" + kOneActiveBlock},
        {"[features]\ncodex_hooks = \"yes\"\n", "[features]\ncodex_hooks = true\n\n" + kOneActiveBlock},
    };
    for (const Case& c : cases) {
        auto emitted = emit_codex_hooks(kOneActive, c.existing, "/p");
        ASSERT_TRUE(emitted.has_value()) << c.existing << emitted.error();
        EXPECT_EQ(emitted->content, c.content) << c.existing;
        EXPECT_EQ(emitted->path, "/p/.codex/config.toml");
    }
}

// Taking the switch out and putting it back are inverses, and each changes nothing when run a
// second time, so either can run on text already in the wanted state.
TEST(CodexUserHooks, TheBlocksSwitchMovesToAndFromTheConnect) {
    const std::string with = "m = 1\n\n# kestrune:start\n[features]\ncodex_hooks = true\n\n[[hooks.Stop]]\n# kestrune:end\n";
    const std::string without = "m = 1\n\n# kestrune:start\n[[hooks.Stop]]\n# kestrune:end\n";
    EXPECT_EQ(without_fenced_switch(with), without);
    EXPECT_EQ(without_fenced_switch(without), without);
    EXPECT_EQ(with_fenced_switch_when_needed(without), with);
    EXPECT_EQ(with_fenced_switch_when_needed(with), with);
    // The developer's own table (or no block at all) needs nothing from the block.
    EXPECT_EQ(with_fenced_switch_when_needed("[features]\nweb = 1\n" + without.substr(6)),
              "[features]\nweb = 1\n" + without.substr(6));
    EXPECT_EQ(with_fenced_switch_when_needed("m = 1\n"), "m = 1\n");
}

// The switch is left as the developer set it, here `false`, when no hook needs it. The blank line
// before the old block goes too, and a text that held nothing but the block becomes a single
// newline.
TEST(CodexUserHooks, WithoutActiveHooksOnlyTheOldBlockGoes) {
    const std::vector<CodexUserHook> none = {{"stop", std::nullopt, "x", false}};
    for (const auto& [existing, content] : std::vector<std::pair<std::string, std::string>>{
             {"# kestrune:start\nold = 1\n# kestrune:end\n", "\n"},
             {"[features]\ncodex_hooks = false\n\n# kestrune:start\n# kestrune:end\n", "[features]\ncodex_hooks = false\n"},
         }) {
        auto emitted = emit_codex_hooks(none, existing, "/p");
        ASSERT_TRUE(emitted.has_value());
        EXPECT_EQ(emitted->content, content);
    }
}

TEST(CodexUserHooks, Refusals) {
    // The kind tells the hook installer a file it cannot read from one it must not touch.
    struct Case {
        std::string existing;
        std::string text;
        AppError::Kind kind;
    };
    // Fences are matched with the spaces around them ignored, so the indented second start counts
    // as nested. The inline `features` table is valid TOML on input; it is refused at the later
    // check of the generated text, hence Internal and not Invalid.
    const std::vector<Case> cases = {
        {"# kestrune:end\n", "unmatched '# kestrune:end' fence; refusing to strip", AppError::Kind::Conflict},
        {"# kestrune:start\n  # kestrune:start  \n# kestrune:end\n", "nested or unterminated", AppError::Kind::Conflict},
        {"# kestrune:start\n", "unterminated '# kestrune:start' fence", AppError::Kind::Conflict},
        {"a = = 1\n", "parse existing Codex TOML: ", AppError::Kind::Invalid},
        {"features = { web = true }\n", "generated Codex TOML invalid", AppError::Kind::Internal},
    };
    for (const Case& c : cases) {
        auto emitted = emit_codex_hooks(kOneActive, c.existing, "/p");
        ASSERT_FALSE(emitted.has_value()) << c.existing;
        // Looks for a part of the message, since the wording that follows a parse prefix is the
        // parser's own.
        EXPECT_NE(emitted.error().to_string().find(c.text), std::string::npos) << emitted.error();
        EXPECT_EQ(emitted.error().kind(), c.kind) << c.existing;
    }
}

}  // namespace
}  // namespace kestrune::integrations::agents
