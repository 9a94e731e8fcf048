/*
 * Compares the JSON text of three agent answers with exact strings, so member order and spacing
 * count as well as values. The install cases also capture the log, because a path that cannot be
 * written as UTF-8 must leave a warning behind while the answer is still produced.
 */
#include "api/records/agent_responses.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::api::records {
namespace {

TEST(AgentResponsesTest, InstallResult) {
    const struct {
        AgentInstallResult result;
        std::string json;
        // Number of Warn records the serialization must log. The third case holds two bad bytes in
        // one path: each becomes its own U+FFFD (EF BF BD), yet one warning is expected.
        std::size_t warned;
    } cases[] = {
        {{"codex", {}, false, {}}, R"({"agent_id":"codex","files_written":[],"gitignore_updated":false,"warnings":[]})",
         0},
        {{"claude-code", {"/p/.mcp.json", "/p/CLAUDE.md"}, true, {"hooks file was rewritten"}},
         R"({"agent_id":"claude-code","files_written":["/p/.mcp.json","/p/CLAUDE.md"],"gitignore_updated":true,)"
         R"("warnings":["hooks file was rewritten"]})",
         0},
        // A path that is not UTF-8 does not lose the answer of an install already done.
        {{"cursor", {"/p/\xFE\xFF/mcp.json", "/p/ok"}, false, {}},
         "{\"agent_id\":\"cursor\",\"files_written\":[\"/p/\xEF\xBF\xBD\xEF\xBF\xBD/mcp.json\",\"/p/ok\"],"
         "\"gitignore_updated\":false,\"warnings\":[]}",
         1},
    };
    for (const auto& c : cases) {
        // Made anew for each case and before to_json runs, so the count holds that case's warnings
        // alone.
        logging::Capture capture;
        EXPECT_EQ(to_json(c.result), c.json);
        std::size_t warnings = 0;
        // The comparison adds 1 for a Warn record and 0 for one of another level.
        for (const auto& record : capture.records()) warnings += record.level == logging::Level::Warn;
        EXPECT_EQ(warnings, c.warned) << c.json;
    }
}

TEST(AgentResponsesTest, PreviewHasTheSameMembersWhetherDryOrNot) {
    for (bool dry_run : {true, false}) {
        // Designated initializers must follow the declaration order of the struct, which is also
        // the order of the members in the expected text.
        const ArtifactPreview preview{.dry_run = dry_run,
                                      .agent_id = "gemini",
                                      .file_path = "/p/.gemini/settings.json",
                                      .format = "json",
                                      .merged_content = "{\n  \"hooks\": {}\n}",
                                      .warnings = {},
                                      .commit_viable = false,
                                      .best_effort = true,
                                      .new_commands = {"kestrune hook gemini"}};
        // The merged content is itself JSON but travels as a string, so its line breaks and quotes
        // arrive escaped; in the raw literal \n is a backslash and an n.
        EXPECT_EQ(to_json(preview), std::string(R"({"dry_run":)") + (dry_run ? "true" : "false") +
                                        R"(,"agent_id":"gemini","file_path":"/p/.gemini/settings.json","format":"json",)"
                                        R"("merged_content":"{\n  \"hooks\": {}\n}","warnings":[],"commit_viable":false,)"
                                        R"("best_effort":true,"new_commands":["kestrune hook gemini"]})");
    }
}

TEST(AgentResponsesTest, AdapterConfigEmbedsTheCatalogueRecord) {
    // EmbeddedJson goes out as an object in place, without the quotes and escapes a plain string
    // would get.
    const AdapterConfigView view{"p1", "generic-mcp", EmbeddedJson{R"({"id":"generic-mcp","name":"Generic MCP"})"}};
    EXPECT_EQ(to_json(view),
              R"({"project_id":"p1","adapter_id":"generic-mcp","adapter":{"id":"generic-mcp","name":"Generic MCP"}})");
}

}  // namespace
}  // namespace kestrune::api::records
