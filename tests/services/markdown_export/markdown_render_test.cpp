// The markdown export's text forms: phase file names, table cells, JSON lists and whole files.
#include <gtest/gtest.h>

#include "services/markdown_export/markdown_render.hpp"

namespace kestrune::services::markdown_export {
namespace {

using db::queries::ExportPhaseRow;
using db::queries::ExportProjectRow;
using db::queries::ExportTaskRow;

TEST(MarkdownRenderTest, PhaseFileNames) {
    struct Case {
        std::int64_t order;
        std::string name;
        std::string expected;
    };
    // The order is padded to two characters, sign included, so -5 stays "-5" and 123 is not cut. A
    // run of other characters becomes one dash, and dashes at the ends are dropped: "  --Hello,
    // World!! " gives "hello-world". A name with nothing left, such as "!!!", becomes "phase".
    const std::vector<Case> cases = {
        {1, "Setup", "01-setup.md"},
        {7, "Set Up the CI", "07-set-up-the-ci.md"},
        {123, "Big", "123-big.md"},
        {-5, "Neg", "-5-neg.md"},
        {-12, "Neg", "-12-neg.md"},
        {0, "  --Hello, World!! ", "00-hello-world.md"},
        {2, "!!!", "02-phase.md"},
        {3, "", "03-phase.md"},
        // Only A-Z are lower-cased; letters and digits of other scripts stay as they are.
        {4, "Ärger Straße", "04-Ärger-straße.md"},
        {5, "日本語 計画", "05-日本語-計画.md"},
        {6, "Фаза ΔΣ", "06-Фаза-ΔΣ.md"},
        {8, "٣ steps · ½ done", "08-٣-steps-½-done.md"},
        {9, "a_b.c", "09-a-b-c.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(phase_file_name(c.order, c.name), c.expected) << c.name;
}

TEST(MarkdownRenderTest, TableCellsAndJsonLists) {
    // A line feed becomes a space and a carriage return is dropped, so "b\r\nc" turns into "b c"
    // while "c\rd" turns into "cd". The pipe gets a backslash, because a bare one would start a
    // new cell.
    EXPECT_EQ(escape_table_cell("a|b\r\nc\rd"), "a\\|b cd");

    struct ListCase {
        std::string json;
        std::string expected;
    };
    // Strings in an array lose their quotes and nested values are written as compact JSON. Text
    // that is not an array passes through unchanged: {"a": 1} keeps its space, so it is not parsed
    // and written again.
    const std::vector<ListCase> lists = {
        {"[]", "_None._\n"},
        {R"(["a", 1, 2.5, true, null, {"k": [1]}])", "- a\n- 1\n- 2.5\n- true\n- null\n- {\"k\":[1]}\n"},
        {"not json", "not json\n"},
        {R"({"a": 1})", "{\"a\": 1}\n"},
        {"", "\n"},
    };
    for (const auto& c : lists) {
        // The function appends, so each case needs a string of its own.
        std::string out;
        append_json_list(out, c.json);
        EXPECT_EQ(out, c.expected) << c.json;
    }
}

TEST(MarkdownRenderTest, ProjectFile) {
    // The tech stack keys are given as b, a, B and come out as B, a, b, which is byte order with
    // capitals first. A string value is shown bare, any other value as JSON.
    ExportProjectRow project{"Demo", "A tool.", "Ship it", R"({"b": "x", "a": ["y"], "B": 1})", R"(["no rust"])", "[]"};
    std::vector<ExportPhaseRow> phases(2);
    // The finished phase comes first in the list, so the current phase has to be picked by its
    // active status and not by position.
    phases[0] = {"p1", "Start", 1, "complete", "", "", "", "[]", "[]"};
    phases[1] = {"p2", "Build", 2, "active", "", "", "", "[]", "[]"};
    EXPECT_EQ(render_project_md(project, phases),
              "# Demo\n\nA tool.\n\n## Goal\n\nShip it\n\n## Tech Stack\n\n"
              "- **B**: 1\n- **a**: [\"y\"]\n- **b**: x\n\n"
              "## Constraints\n\n- no rust\n\n## Non-Goals\n\n_None._\n\n"
              "## Current Phase\n\n**Build** (phase 2)\n\n");

    // No description, an empty or non-object tech stack, and no active phase leave their parts out.
    project.description.clear();
    project.tech_stack = "{}";
    EXPECT_EQ(render_project_md(project, {}),
              "# Demo\n\n## Goal\n\nShip it\n\n## Tech Stack\n\n_None specified._\n\n"
              "## Constraints\n\n- no rust\n\n## Non-Goals\n\n_None._\n\n");
    // A tech stack that is not JSON is still shown, word for word, rather than as _None
    // specified._.
    project.tech_stack = "plain words";
    EXPECT_NE(render_project_md(project, {}).find("## Tech Stack\n\nplain words\n\n## Constraints"), std::string::npos);
}

TEST(MarkdownRenderTest, PhaseFileCutsAndEscapesOnlyTheSpec) {
    const ExportPhaseRow phase{"p", "Build", 2, "active", "Desc", "All green", "", R"(["bin"])", "[]"};
    // Exactly 60 characters is the longest spec shown whole: this one must come out without an
    // ellipsis.
    const std::string sixty(60, 's');
    // 59 ASCII characters, then a two-byte letter as the 60th: the cut counts characters, not bytes.
    const std::string long_spec = std::string(59, 'x') + "é|tail";
    // The first task has a pipe in both its name and its spec, and only the spec's is escaped. In
    // the third, the 60 characters kept end with the accented letter, so the pipe and "tail"
    // behind it are replaced by the ellipsis.
    const std::vector<ExportTaskRow> tasks = {
        {"p", "a|b", "pending", "line1\r\nline2 | pipe"},
        {"p", "exact", "done", sixty},
        {"p", "long", "review", long_spec},
    };
    // The list holds pointers into `tasks`, so that vector must stay alive and must not grow while
    // the list is in use.
    const PhaseTasks listed = {&tasks[0], &tasks[1], &tasks[2]};
    // The phase has no boundary text, so that section is left out entirely, while the empty
    // dependency list keeps its heading and shows _None._.
    EXPECT_EQ(render_phase_md(phase, listed),
              "# Build [active]\n\nDesc\n\n## Acceptance Criteria\n\nAll green\n\n"
              "## Deliverables\n\n- bin\n\n## Dependencies\n\n_None._\n\n## Tasks\n\n"
              "| Name | Status | Spec |\n|------|--------|------|\n"
              "| a|b | pending | line1 line2 \\| pipe |\n"
              "| exact | done | " + sixty + " |\n"
              "| long | review | " + std::string(59, 'x') + "é… |\n\n");
    // The reverse case: only the boundary is set, so the description and the acceptance criteria
    // drop out. Deliverables that are not a JSON array appear as plain text, and the order -1 does
    // not show in the file.
    EXPECT_EQ(render_phase_md({"p", "Empty", -1, "pending", "", "", "Only here", "x", "[]"}, {}),
              "# Empty [pending]\n\n## Boundary\n\nOnly here\n\n## Deliverables\n\nx\n\n"
              "## Dependencies\n\n_None._\n\n## Tasks\n\n_No tasks yet._\n\n");
}

TEST(MarkdownRenderTest, DecisionsHooksAndContextNodes) {
    EXPECT_EQ(render_decisions_md({}), "# Decision Log\n\n_No decisions recorded yet._\n");
    // The second decision has empty alternatives and no agent. Both lines are left out rather than
    // shown blank, while the rationale, maker and date stay.
    const std::vector<db::queries::ExportDecisionRow> decisions = {
        {"Use SQLite", "Local first", "Postgres", "agent", "claude", "2026-01-01T00:00:00.000Z"},
        {"No ORM", "Simple", "", "user", std::nullopt, "2026-01-02T00:00:00.000Z"},
    };
    EXPECT_EQ(render_decisions_md(decisions),
              "# Decision Log\n\n## Use SQLite\n\n- **Rationale**: Local first\n- **Alternatives considered**: Postgres\n"
              "- **Made by**: agent\n- **Agent**: claude\n- **Date**: 2026-01-01T00:00:00.000Z\n\n"
              "## No ORM\n\n- **Rationale**: Simple\n- **Made by**: user\n- **Date**: 2026-01-02T00:00:00.000Z\n\n");

    EXPECT_EQ(render_hooks_md({}), "# Hooks\n\n_No hooks defined._\n");
    // The hooks alternate between two events, so the expected text shows that they are grouped:
    // lint and check share the pre_tool table although log stands between them.
    std::vector<db::queries::Hook> hooks(3);
    hooks[0].name = "lint|all";
    hooks[0].trigger_event = "pre_tool";
    hooks[0].action = "run";
    hooks[0].priority = 5;
    hooks[1].name = "log";
    hooks[1].trigger_event = "post_tool";
    hooks[1].action = "note";
    hooks[1].priority = -1;
    hooks[1].active = false;
    hooks[2].name = "check";
    hooks[2].trigger_event = "pre_tool";
    // Priority and active are not set for this hook; its row shows the defaults 0 and true.
    hooks[2].action = "ask";
    // Events in byte order; hooks of an event in the order read; hook cells are not escaped.
    EXPECT_EQ(render_hooks_md(hooks),
              "# Hooks\n\n## post_tool\n\n| Name | Action | Priority | Active |\n|------|--------|----------|--------|\n"
              "| log | note | -1 | false |\n\n"
              "## pre_tool\n\n| Name | Action | Priority | Active |\n|------|--------|----------|--------|\n"
              "| lint|all | run | 5 | true |\n| check | ask | 0 | true |\n\n");

    EXPECT_EQ(render_context_nodes_md({}), "# Context Nodes\n\n_No context nodes defined._\n");
    // The feature node is given before the project node but is printed after it, so the scope
    // levels have a fixed order of their own. A node whose level is not among them, here "galaxy",
    // is left out without an error.
    const std::vector<db::queries::ExportContextNodeRow> nodes = {
        {"Auth", "rule", "feature", "login", "Use tokens.", true},
        {"Style", "standard", "project", "", "Four spaces.", false},
        {"Odd", "spec", "galaxy", "", "never shown", true},
    };
    // The scope name line appears only when there is one, and only an inactive node is marked in
    // its heading.
    EXPECT_EQ(render_context_nodes_md(nodes),
              "# Context Nodes\n\n## project\n\n### Style [standard] (inactive)\n\nFour spaces.\n\n"
              "## feature\n\n### Auth [rule]\n\n**Scope name**: login\n\nUse tokens.\n\n");
}

}  // namespace
}  // namespace kestrune::services::markdown_export
