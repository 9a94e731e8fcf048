// Shaping a scan for upload: which items go in, how texts are cut and scrubbed, the budgets and
// their order, and the JSON the page receives.
#include "services/codebase_upload/shape_scan.hpp"

#include "services/scan/scan_previews.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::services::codebase_upload {
namespace shape_scan_test {

using scan::ProjectScan;
using scan::ScanItem;

// Runs hand-made scan items through shape_scan_for_upload, and tests separately the helpers that
// extract text, cut it and rank categories. An admitted item goes to the directory tree, the
// selected files or the imported agent context. The last two have separate budgets but share the
// manifest and the redaction counts, which cover only what was kept. Many lengths below sit just
// inside or outside a limit, so changing a limit means recomputing them.
const std::string kAwsKey = std::string("AKIA") + "QWERTYUIOPASDF12";

// The last value is the same for every item, so no result below can come from a difference in it.
ScanItem item(std::string category, std::string path, std::string content, std::string title = "t") {
    return ScanItem{std::move(category), std::move(path), std::move(title), std::move(content), 0.5};
}

// Going through the JSON library escapes quotes and newlines, so text such as a quoted token still
// gives valid content.
std::string text_content(const std::string& text) { return nlohmann::json{{"text", text}}.dump(); }

// The comparison is on the whole string, which fixes the member names, their order and the
// presence of empty members.
TEST(ShapeScanTest, AnEmptyScanGivesEmptyMembers) {
    EXPECT_EQ(shaped_scan_json(shape_scan_for_upload(ProjectScan{})),
              R"({"directory_tree":"","selected_file_contents":{},"imported_context":"","manifest":[],)"
              R"("redactions":{},"omitted_for_size":0})");
}

TEST(ShapeScanTest, ItemsAreAdmittedByCategoryOrAgentFilePath) {
    ProjectScan scan;
    // Of these nine items the first gives the tree, four are dropped and four are kept. Agent
    // files are recognised by path whatever their category, and a backslash in the path becomes a
    // slash.
    scan.items = {
        item("structure", "", R"({"tree":"src/\n  a.rs"})", "Directory Structure"),
        item("structure", "tree.txt", "x"),                   // not admitted, not counted
        item("config", ".env", text_content("KEY=1")),        // sensitive
        item("config", "/etc/passwd", text_content("root")),  // not a relative path
        item("doc", "docs/empty.md", text_content("  \n ")),  // empty after trimming
        item("whatever", "docs\\CLAUDE.md", text_content("be careful")),
        item("doc", "notes/myclaude.md", text_content("second")),
        item("doc", ".github/copilot-instructions.md", text_content("ordinary doc")),
        item("manifest", "package.json", R"({"name":"app","version":"1.0.0"})"),
    };
    const ShapedScan shaped = shape_scan_for_upload(scan);
    EXPECT_EQ(shaped.directory_tree, "src/\n  a.rs");
    EXPECT_EQ(shaped.imported_context, "--- docs/CLAUDE.md ---\n\nbe careful\n\n--- notes/myclaude.md ---\n\nsecond");
    ASSERT_EQ(shaped.selected_file_contents.size(), 2u);
    EXPECT_EQ(shaped.selected_file_contents.at(".github/copilot-instructions.md"), "ordinary doc");
    // This item has no text member, so its whole JSON is the text, printed with an indent of two.
    EXPECT_EQ(shaped.selected_file_contents.at("package.json"), "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\"\n}");
    std::vector<std::string> manifest;
    for (const auto& entry : shaped.manifest) manifest.push_back(entry.path + ":" + entry.category);
    // Selected files come first, in path order and not by priority: the doc precedes the manifest
    // file. Agent files follow, with their scan category replaced.
    EXPECT_EQ(manifest, (std::vector<std::string>{".github/copilot-instructions.md:doc", "package.json:manifest",
                                                  "docs/CLAUDE.md:agent_instructions",
                                                  "notes/myclaude.md:agent_instructions"}));
}

TEST(ShapeScanTest, WhatTheScannerScrubbedBeforeIsCountedPerRule) {
    // As the scanner hands its items over: already scrubbed, each with what its scrub replaced.
    ProjectScan scan;
    scan.items = {item("doc", "README.md", text_content("id " + kAwsKey + " and " + kAwsKey)),
                  item("config", "app.toml", text_content("token = \"ghp_" + std::string(36, 'a') + "1\"")),
                  item("config", ".env", text_content("id " + kAwsKey))};
    // After this no key is left in the texts for shaping to find, so the counts expected below
    // must be carried by the items themselves.
    for (ScanItem& scanned : scan.items) scan::scrub_scan_item(scanned);
    const ShapedScan shaped = shape_scan_for_upload(scan);
    // Both occurrences in one file count, giving 2; the key in .env would have made it 3.
    EXPECT_EQ(shaped.selected_file_contents.at("README.md"), "id [REDACTED:aws_access_key] and [REDACTED:aws_access_key]");
    // The sensitive file is left out, and so are its counts.
    EXPECT_EQ(shaped.redactions, (redaction::Redactions{{"aws_access_key", 2}, {"github_token", 1}}));
}

TEST(ShapeScanTest, TextIsTakenFromTheFirstStringMember) {
    struct Case {
        std::string content;
        std::string text;
    };
    // The name decides, not the position: text wins over an earlier preview, and a text that is
    // not a string is passed over. JSON without a usable member is printed whole with sorted keys,
    // and content that does not parse is returned unchanged.
    const Case cases[] = {
        {R"({"text":5,"content":"from content"})", "from content"},
        {R"({"preview":"p","text":"t"})", "t"},
        {"{}", "{}"},
        {R"("a string")", "\"a string\""},
        {R"({"b":1,"a":[true,null]})", "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}"},
        {"not json at all", "not json at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_item_text(c.content).text, c.text) << c.content;

    // The key sits in a nested member, so it reaches the text only through the printing of the
    // whole document, which must be scrubbed too.
    auto scrubbed = extract_item_text(R"({"nested":{"k":")" + kAwsKey + R"("}})");
    EXPECT_EQ(scrubbed.text.find(kAwsKey), std::string::npos);
    EXPECT_EQ(scrubbed.redactions.at("aws_access_key"), 1u);
}

TEST(ShapeScanTest, LongTextsAreCutWithoutSplittingAMarker) {
    // The limit is inclusive: 12000 characters stay whole, and one more brings the cut and the
    // truncation marker.
    const std::string exact(12000, 'a');
    EXPECT_EQ(cut_file_text(exact).text, exact);
    EXPECT_FALSE(cut_file_text(exact).truncated);

    const CutText cut = cut_file_text(exact + "b");
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text, exact + std::string(kTruncationMarker));

    // A marker opened within the last 40 characters and closed after the cut moves the cut back.
    const std::string before(11990, 'a');
    // The redaction marker is 25 characters long and runs from 11990 to 12015, across the cut at
    // 12000, so the text ends at 11990 instead.
    const std::string split = before + "[REDACTED:aws_access_key]" + std::string(100, 'z');
    EXPECT_EQ(cut_file_text(split).text, before + std::string(kTruncationMarker));
    // Closed before the cut, or a bracket that opens no marker: the cut stays.
    const std::string closed = std::string(11980, 'a') + "[REDACTED:x]" + std::string(100, 'z');
    EXPECT_EQ(cut_file_text(closed).text, closed.substr(0, 12000) + std::string(kTruncationMarker));
    const std::string other = before + "[NOTE:" + std::string(100, 'z');
    EXPECT_EQ(cut_file_text(other).text, other.substr(0, 12000) + std::string(kTruncationMarker));
    // Characters, not bytes: "é" counts once.
    const std::string accents = std::string() + "\xC3\xA9";
    std::string many;
    for (int i = 0; i < 12001; ++i) many += accents;
    // 12001 two-byte characters are cut to 12000, which is 24000 bytes; a cut by bytes would have
    // kept half as many.
    EXPECT_EQ(cut_file_text(many).text.size(), 24000u + kTruncationMarker.size());
}

// The manifest, the config and three docs take 55000 characters, and a fourth doc would make
// 66000. The short route ranks below the docs but still fits, so a file that is too big is skipped
// without ending the pass.
TEST(ShapeScanTest, TheFileBudgetGoesToTheHighestPriorityFirst) {
    ProjectScan scan;
    const std::string big(11000, 'd');
    for (int i = 0; i < 6; ++i) scan.items.push_back(item("doc", "docs/" + std::to_string(i) + ".md", text_content(big)));
    scan.items.push_back(item("route", "z/routes.rs", text_content("small")));
    scan.items.push_back(item("config", "a/config.toml", text_content(big)));
    scan.items.push_back(item("manifest", "zz/package.json", text_content(big)));
    scan.items.push_back(item("doc", "docs/secret.md", text_content(kAwsKey + " " + std::string(11000, 's'))));
    const ShapedScan shaped = shape_scan_for_upload(scan);
    EXPECT_TRUE(shaped.selected_file_contents.contains("zz/package.json"));
    EXPECT_TRUE(shaped.selected_file_contents.contains("a/config.toml"));
    EXPECT_TRUE(shaped.selected_file_contents.contains("z/routes.rs"));
    EXPECT_EQ(shaped.selected_file_contents.size(), 6u);  // manifest, config, three docs, the route
    // Three of the numbered docs and docs/secret.md.
    EXPECT_EQ(shaped.omitted_for_size, 4u);
    // The left-out file's redactions are not reported.
    EXPECT_FALSE(shaped.selected_file_contents.contains("docs/secret.md"));
    EXPECT_TRUE(shaped.redactions.empty());
}

TEST(ShapeScanTest, AgentFilesStopAtTheContextBudgetOneByOne) {
    ProjectScan scan;
    scan.items.push_back(item("doc", "a/AGENTS.md", text_content(std::string(23000, 'a'))));
    scan.items.push_back(item("doc", "b/AGENTS.md", text_content(std::string(1500, 'b'))));
    // The bodies of a and b add up to 24500 and do not fit, while a and c come to 23926 once the
    // key is replaced by its marker. So b is skipped and c is still tried.
    scan.items.push_back(item("doc", "c/AGENTS.md", text_content(std::string(900, 'c') + " " + kAwsKey)));
    const ShapedScan shaped = shape_scan_for_upload(scan);
    ASSERT_EQ(shaped.manifest.size(), 2u);
    EXPECT_EQ(shaped.manifest[0].path, "a/AGENTS.md");
    EXPECT_EQ(shaped.manifest[1].path, "c/AGENTS.md");
    EXPECT_EQ(shaped.redactions.at("aws_access_key"), 1u);
    EXPECT_EQ(shaped.imported_context.find(kAwsKey), std::string::npos);
}

// Names are matched with their case, so Doc gets 8 and not the 6 of doc. Several names may share
// one rank, and a lower number is served first from the file budget.
TEST(ShapeScanTest, PrioritiesFollowTheCategoryTable) {
    struct Case {
        std::string category;
        unsigned priority;
    };
    const Case cases[] = {{"manifest", 0}, {"tech_stack", 0}, {"config", 1}, {"schema", 2}, {"environment", 3},
                          {"ci", 4},       {"entry", 5},      {"entry_point", 5}, {"doc", 6}, {"route", 7},
                          {"routes", 7},   {"Doc", 8},        {"structure", 8}};
    for (const auto& c : cases) EXPECT_EQ(category_priority(c.category), c.priority) << c.category;
}

}  // namespace shape_scan_test
}  // namespace kestrune::services::codebase_upload
