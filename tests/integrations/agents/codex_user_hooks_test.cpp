// The Codex emitter of the project's own hooks: the fenced block, the `[features]` switch edited in
// place or appended after the developer's text (never in front of it), and the refusals for broken
// fences and for text that is not TOML.
#include <gtest/gtest.h>

#include "integrations/agents/codex_toml.hpp"
#include "integrations/agents/codex_user_hooks.hpp"

namespace kestrune::integrations::agents {
namespace {

const std::vector<CodexUserHook> kOneActive = {{"pre_shell_execution", std::nullopt, "echo \"hi\"\tthere", true},
                                               {"stop", std::nullopt, "never", false},
                                               {"unknown_event", std::nullopt, "never", true}};

const std::string kOneActiveBlock =
    "# kestrune:start\n[[hooks.PreToolUse]]\nmatcher = \"^Bash$\"\n[[hooks.PreToolUse.hooks]]\ntype = \"command\"\n"
    "command = \"echo \\\"hi\\\"\\tthere\"\n\n# kestrune:end\n";

TEST(CodexUserHooks, EntriesPerTriggerEvent) {
    EXPECT_EQ(codex_hook_entries(kOneActive), kOneActiveBlock);
    EXPECT_EQ(codex_hook_entries({{"pre_shell_execution", "Bash|Shell", "x", true}}),
              "# kestrune:start\n[[hooks.PreToolUse]]\nmatcher = \"Bash|Shell\"\n[[hooks.PreToolUse.hooks]]\n"
              "type = \"command\"\ncommand = \"x\"\n\n# kestrune:end\n");
    EXPECT_EQ(codex_hook_entries({}), "# kestrune:start\n# kestrune:end\n");
}

TEST(CodexUserHooks, TheFeatureSwitchIsEditedInPlaceOrAppended) {
    struct Case {
        std::string existing;
        std::string before_block;  // the content up to the block
    };
    const std::vector<Case> cases = {
        {"", "[features]\ncodex_hooks = true\n\n"},
        {"model = \"o3\"\n", "model = \"o3\"\n\n[features]\ncodex_hooks = true\n\n"},
        {"[features]\ncodex_hooks = true\n", "[features]\ncodex_hooks = true\n\n"},
        {"[features]\nweb = 1\n[x]\ny = 2\n", "[features]\ncodex_hooks = true\nweb = 1\n[x]\ny = 2\n\n"},
        {"[features]\ncodex_hooks = false\nweb = 1\n", "[features]\ncodex_hooks = true\nweb = 1\n\n"},
        {"[features]\ncodex_hooks = \"yes\"\n", "[features]\ncodex_hooks = true\n\n"},
        {"a = 1\r\n# kestrune:start\nold = 1\n# kestrune:end\n", "a = 1\n\n[features]\ncodex_hooks = true\n\n"},
    };
    for (const Case& c : cases) {
        auto emitted = emit_codex_hooks(kOneActive, c.existing, "/p");
        ASSERT_TRUE(emitted.has_value()) << c.existing << emitted.error();
        EXPECT_EQ(emitted->content, c.before_block + kOneActiveBlock) << c.existing;
        EXPECT_EQ(emitted->path, "/p/.codex/config.toml");
    }
}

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
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# kestrune:end\n", "unmatched '# kestrune:end' fence; refusing to strip"},
        {"# kestrune:start\n  # kestrune:start  \n# kestrune:end\n", "nested or unterminated"},
        {"# kestrune:start\n", "unterminated '# kestrune:start' fence"},
        {"a = = 1\n", "parse existing Codex TOML: "},
        {"features = { web = true }\n", "generated Codex TOML invalid"},
    };
    for (const auto& [existing, text] : cases) {
        auto emitted = emit_codex_hooks(kOneActive, existing, "/p");
        ASSERT_FALSE(emitted.has_value()) << existing;
        EXPECT_NE(emitted.error().find(text), std::string::npos) << emitted.error();
    }
}

}  // namespace
}  // namespace kestrune::integrations::agents
