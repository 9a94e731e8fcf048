// The agent-instruction stage: which instruction files it takes, how deep it looks, and that a
// path already taken (in any letter case) gives no second item.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "util/text.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::instruction_stage_test {
namespace {

using kestrune::testing::TempFolder;
using kestrune::testing::write_text;

std::vector<std::string> sorted_paths(const std::vector<ScanItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.source_path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(ScanAgentInstructions, TakesInstructionFilesDownToFourLevelsUnlessAlreadySeen) {
    const TempFolder root("instrstage");
    write_text(root / "CLAUDE.md", "root instructions, taken by the document stages");
    write_text(root / "tools/agent/CLAUDE.md", "agent notes");
    write_text(root / ".cursorrules", "cursor rules");
    write_text(root / ".windsurfrules", "windsurf rules");
    write_text(root / ".claude/CLAUDE.md", "not an artefact");
    write_text(root / ".claude/agents/AGENTS.md", "artefact");
    write_text(root / "a/b/c/d/Gemini.md", "four levels down");
    write_text(root / "a/b/c/d/e/CLAUDE.md", "five levels down");
    write_text(root / "node_modules/pkg/AGENTS.md", "ignored folder");
    write_text(root / "docs/README.md", "not an instruction file");
    write_text(root / "docs/copilot.MD", "copilot");
    write_text(root / "docs/claude.md.bak", "other name");

    std::vector<ScanItem> items;
    bool documents_found = false;
    scan_agent_instructions(root.path(), root.path(), {"node_modules"}, {}, items, {"claude.md"}, documents_found);

    EXPECT_EQ(sorted_paths(items), (std::vector<std::string>{".claude/CLAUDE.md", ".cursorrules", ".windsurfrules",
                                                             "a/b/c/d/Gemini.md", "docs/copilot.MD",
                                                             "tools/agent/CLAUDE.md"}));
    const auto agent = std::find_if(items.begin(), items.end(),
                                    [](const ScanItem& item) { return item.source_path == "tools/agent/CLAUDE.md"; });
    ASSERT_NE(agent, items.end());
    EXPECT_EQ(*agent, (ScanItem{"doc", "tools/agent/CLAUDE.md", "CLAUDE.md", R"({"preview":"agent notes"})", 1.0}));
    EXPECT_TRUE(documents_found);
}

TEST(ScanAgentInstructions, APathDifferingOnlyInCaseGivesOneItem) {
    const TempFolder root("instrstage");
    write_text(root / "tools/CLAUDE.md", "upper");
    write_text(root / "TOOLS/claude.md", "lower");
    write_text(root / "Docs/Agents.md", "seen by an earlier stage in another case");

    std::vector<ScanItem> items;
    bool documents_found = false;
    scan_agent_instructions(root.path(), root.path(), {}, {}, items, {"docs/agents.md"}, documents_found);

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(util::text::to_lower_ascii(items[0].source_path), "tools/claude.md");
}

TEST(ScanAgentInstructions, ScrubsPreviewsAndLeavesTheFlagAloneWhenNothingIsFound) {
    const TempFolder root("instrstage");
    write_text(root / "sub/.cursorrules", "use key AKIAQ3EGRKXJ5ZB7TM4P");

    std::vector<ScanItem> items;
    bool documents_found = false;
    scan_agent_instructions(root.path(), root / "missing", {}, {}, items, {}, documents_found);
    EXPECT_FALSE(documents_found);

    scan_agent_instructions(root.path(), root.path(), {}, {}, items, {}, documents_found);
    ASSERT_EQ(stored::as_stored(items).size(), 1u);
    EXPECT_EQ(items[0].content, R"({"preview":"use key [REDACTED:aws_access_key]"})");
}

}  // namespace
}  // namespace kestrune::services::scan::instruction_stage_test
