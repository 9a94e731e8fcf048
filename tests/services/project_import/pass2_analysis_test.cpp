// The second pass's task inputs over real files: the category dispatch, the line bounds, what the
// confined reader refuses, the upload hygiene of every path and excerpt, and which sources count as
// unreadable.
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/pass2/pass2_analysis.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::pass2 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Pass2AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path() / "repo";
        fs::create_directories(root_ / "docs");
        fs::create_directories(root_ / "src");
    }
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    static std::string lines(int from, int to, const char* end = "\n") {
        std::string text;
        for (int i = from; i <= to; ++i) text += "l" + std::to_string(i) + end;
        return text;
    }
    std::string root() const { return root_.string(); }

    kestrune::testing::TempFolder folder_{"pass2-inputs"};
    fs::path root_;
};

TEST_F(Pass2AnalysisTest, TheCategoryChoosesTheTaskByteForByte) {
    const std::pair<const char*, std::string_view> cases[] = {
        {"doc", kDocFeature},          {"spec", kSpecFeature},          {"architecture", kArchitectureFeature},
        {"Doc", kRelationshipFeature}, {"SPEC", kRelationshipFeature}, {"schema", kRelationshipFeature},
        {"environment", kRelationshipFeature},
    };
    for (const auto& [category, feature] : cases) {
        const Pass2Task task = build_pass2_input(category, "[]", root());
        EXPECT_EQ(task.feature, feature) << category;
        EXPECT_TRUE(is_pass2_input_empty(task)) << category;
        EXPECT_FALSE(task.context.has_value());
    }
    EXPECT_EQ(build_pass2_input("doc", "[]", root()).input.dump(),
              R"({"content":"","file_path":"","output_schema":{"classification":"architecture | spec | config | doc",)"
              R"("confidence":"number","key_points":["string"],"summary":"string"}})");
    EXPECT_EQ(build_pass2_input("spec", "not json", root()).input.dump(),
              R"({"module_files":[],"module_name":"unknown","output_schema":{"confidence":"number",)"
              R"("dependencies":["string"],"module_name":"string","public_api":["string"],"purpose":"string"}})");
    EXPECT_EQ(build_pass2_input("schema", "[1,2]", root()).input.dump(),
              R"({"modules":[],"output_schema":{"edges":[{"confidence":"number","from":"string","kind":"string","to":"string"}]}})");
    EXPECT_EQ(build_pass2_input("architecture", R"(["x"] trailing)", root()).input.dump(),
              R"({"directory_structure":[],"file_snippets":[],"output_schema":{"components":[{"confidence":"number",)"
              R"("name":"string","role":"string"}],"relationships":[{"from":"string","kind":"string","to":"string"}]}})");
}

TEST_F(Pass2AnalysisTest, ExcerptsStopAtTheLineBoundAndSkipInvalidLines) {
    write("big.md", lines(1, 600));
    EXPECT_EQ(read_head_lines(root(), "big.md", 500), lines(1, 500).substr(0, lines(1, 500).size() - 1));
    // Lines longer than the first read still come whole.
    const std::string wide(200'000, 'w');
    write("wide.md", wide + "\n" + wide + "\nlast\n");
    EXPECT_EQ(read_head_lines(root(), "wide.md", 2), wide + "\n" + wide);
    write("crlf.md", "a\r\nb\r\n");
    EXPECT_EQ(read_head_lines(root(), "crlf.md", 10), "a\nb");
    // Line 2 is not UTF-8: left out, but it counts towards the bound.
    write("bad.md", "one\n\xff\xfe\nthree\nfour\n");
    EXPECT_EQ(read_head_lines(root(), "bad.md", 3), "one\nthree");
    // Outside the root, absolute, a folder, missing, or through a link: nothing.
    std::ofstream(folder_.path() / "outside.md") << "secret outside\n";
    fs::create_symlink(folder_.path() / "outside.md", root_ / "link.md");
    for (const char* source : {"../outside.md", "docs/../../outside.md", "docs", "missing.md", "link.md"}) {
        EXPECT_EQ(read_head_lines(root(), source, 10), "") << source;
    }
    EXPECT_EQ(read_head_lines(root(), (folder_.path() / "outside.md").string(), 10), "");
}

TEST_F(Pass2AnalysisTest, TasksCarryCleanedPathsAndScrubbedExcerptsOnly) {
    write("README.md", "# Title\nkey = " + std::string("AKIA") + "ABCDEFGHIJKLMNOP\n" + lines(3, 300));
    write(".env", "TOKEN=abc\n");
    write("src/app.ts", "export {}\n");

    const Pass2Task spec = build_pass2_input("spec", R"(["README.md","docs/","docs","../x.md",".env"])", root());
    EXPECT_EQ(spec.input["module_name"], "README.md");
    ASSERT_EQ(spec.input["module_files"].size(), 3u);
    const std::string readme = spec.input["module_files"][0]["content"];
    EXPECT_EQ(readme.find("AKIAABCDEFGHIJKLMNOP"), std::string::npos);
    EXPECT_NE(readme.find("[REDACTED:"), std::string::npos);
    EXPECT_TRUE(readme.ends_with("l200"));
    EXPECT_EQ(spec.input["module_files"][1], json::parse(R"({"content":"","path":"docs/"})"));
    EXPECT_EQ(spec.input["module_files"][2], json::parse(R"({"content":"","path":"docs"})"));
    EXPECT_FALSE(is_pass2_input_empty(spec));

    const Pass2Task architecture = build_pass2_input("architecture", R"(["README.md","docs/","src/","../up/"])", root());
    EXPECT_EQ(architecture.input["directory_structure"], json::parse(R"(["docs/","src/"])"));
    ASSERT_EQ(architecture.input["file_snippets"].size(), 1u);
    EXPECT_TRUE(architecture.input["file_snippets"][0]["content"].get<std::string>().ends_with("l50"));

    // A sensitive first source sends nothing but its name.
    const Pass2Task doc = build_pass2_input("doc", R"([".env","README.md"])", root());
    EXPECT_EQ(doc.input["file_path"], ".env");
    EXPECT_EQ(doc.input["content"], "");
    EXPECT_TRUE(is_pass2_input_empty(doc));
    EXPECT_TRUE(unreadable_pass2_sources("doc", R"([".env","README.md"])", root()).empty());

    // A backslash source is read as written (no such file here) and sent with forward slashes.
    const Pass2Task relation = build_pass2_input("schema", R"(["src\\app.ts","src/app.ts"])", root());
    EXPECT_EQ(relation.input["modules"],
              json::parse(R"([{"name":"src/app.ts","summary":""},{"name":"src/app.ts","summary":"export {}"}])"));
}

TEST_F(Pass2AnalysisTest, OnlyAFileThatExistsAndWillNotOpenIsUnreadable) {
    write("locked.md", "x\n");
    write("open.md", "y\n");
    const SourceOpener refuse_locked = [](const std::string& root, const std::string& cleaned) {
        if (cleaned == "locked.md") return std::make_error_code(std::errc::permission_denied);
        return open_source_confined(root, cleaned);
    };
    const std::string sources = R"(["locked.md","open.md","missing.md","docs","docs/","../locked.md",".env"])";
    EXPECT_EQ(unreadable_pass2_sources("spec", sources, root(), refuse_locked), (std::vector<std::string>{"locked.md"}));
    // A doc gap looks at its first source only.
    EXPECT_TRUE(unreadable_pass2_sources("doc", R"(["open.md","locked.md"])", root(), refuse_locked).empty());
    EXPECT_TRUE(unreadable_pass2_sources("spec", sources, root()).empty());
}

}  // namespace
}  // namespace kestrune::services::pass2
