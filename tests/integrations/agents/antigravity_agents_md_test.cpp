// Kestrune's block in AGENTS.md for Antigravity: put in while a hook is active, taken out when none
// is, the developer's text kept around it, and a file with broken fences refused untouched.
#include <gtest/gtest.h>

#include "integrations/agents/antigravity_agents_md.hpp"

namespace kestrune::integrations::agents {
namespace {

// The block alone: the text of a missing file with an active hook.
std::string governance_block() { return *antigravity_agents_md_text(true, ""); }

TEST(AntigravityAgentsMd, TheBlockIsFixed) {
    const std::string block = governance_block();
    EXPECT_EQ(block.size(), 417u);
    EXPECT_TRUE(block.starts_with("<!-- kestrune:start -->\n## Kestrune Project Governance\n\n"));
    EXPECT_TRUE(block.ends_with("3. Only then produce code or take actions.\n<!-- kestrune:end -->\n"));
}

TEST(AntigravityAgentsMd, TheBlockFollowsTheActiveHooks) {
    const std::string block = governance_block();
    struct Case {
        const char* name;
        bool active;
        std::string existing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing file, active", true, "", block},
        {"missing file, none active", false, "", ""},
        {"only an old block", true, "<!-- kestrune:start -->\nold\n<!-- kestrune:end -->\n", block},
        {"notes with CRLF and an old block", true, "Notes\r\n\r\n<!-- kestrune:start -->\r\nold\r\n<!-- kestrune:end -->\r\n",
         "Notes\n\n" + block},
        {"block between paragraphs, none active", false, "A\n\n<!-- kestrune:start -->\nx\n<!-- kestrune:end -->\n\nB\n",
         "A\n\n\nB\n"},
        {"indented fences", false, "A\n  <!-- kestrune:start -->  \nx\n\t<!-- kestrune:end -->\n", "A\n"},
        {"a fence inside a longer line is text", false, "see <!-- kestrune:start --> here\n",
         "see <!-- kestrune:start --> here\n"},
    };
    for (const Case& c : cases) {
        const auto text = antigravity_agents_md_text(c.active, c.existing);
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.expected) << c.name;
        const auto again = antigravity_agents_md_text(c.active, *text);
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(*again, *text) << c.name << " (run on its own output)";
    }
}

TEST(AntigravityAgentsMd, BrokenFencesAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<!-- kestrune:start -->\n<!-- kestrune:start -->\n<!-- kestrune:end -->\n",
         "Antigravity AGENTS.md has nested or unterminated '<!-- kestrune:start -->' fences; refusing to strip \u2014 fix "
         "the file manually"},
        {"text\n<!-- kestrune:end -->\n",
         "Antigravity AGENTS.md has unmatched '<!-- kestrune:end -->' fence; refusing to strip \u2014 fix the file "
         "manually"},
        {"text\n<!-- kestrune:start -->",
         "Antigravity AGENTS.md has unterminated '<!-- kestrune:start -->' fence; refusing to strip \u2014 fix the file "
         "manually"},
    };
    for (const auto& [existing, message] : cases) {
        const auto text = antigravity_agents_md_text(true, existing);
        ASSERT_FALSE(text) << existing;
        EXPECT_EQ(text.error().to_string(), message);
        EXPECT_EQ(text.error().kind(), AppError::Kind::Conflict);
    }
}

}  // namespace
}  // namespace kestrune::integrations::agents
