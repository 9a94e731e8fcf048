#include "integrations/half_blocks.hpp"

#include <gtest/gtest.h>

#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

// Only a Markdown file with one of the program's blocks missing a start or end line stops a road;
// a whole block, an unended managed block (it runs to the end) or a marker quoted inside a line
// of the developer's does not.
TEST(HalfBlockRefusal, RefusesABlockMissingAStartOrEndLineNamingTheFile) {
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a whole block", "mine\n<!-- kestrune:start -->\nours\n<!-- kestrune:end -->\n", false},
        {"its end line taken out", "mine\n<!-- kestrune:start -->\nours\n", true},
        {"its start line taken out", "mine\nours\n<!-- kestrune:end -->\nmore of mine\n", true},
        {"an unended managed block", "mine\n<!-- kestrune-managed-start v1 -->\nours\n", false},
        {"a managed end without its start", "mine\nours\n<!-- kestrune-managed-end -->\n", true},
        {"a marker quoted in a line", "write `<!-- kestrune:start -->` to begin\n", false},
    };
    for (const Case& c : cases) {
        Project p;
        put(p.root / ".github/copilot-instructions.md", c.text);
        put(p.root / ".mcp.json", "<!-- kestrune:start -->\n");
        const auto refusal = half_block_refusal(
            p.root, {p.root / ".mcp.json", p.root / ".github/copilot-instructions.md"}, AgentKind::Copilot);
        ASSERT_EQ(refusal.has_value(), c.refused) << c.what;
        if (refusal) {
            EXPECT_NE(refusal->display().find(".github/copilot-instructions.md"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace kestrune::integrations
