// The document stages: the category a path gives, which files count as documents, the depth bounds
// of the three walks, the duplicate rule and the scrubbed previews.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/doc_category.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::doc_stages_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;
using kestrune::testing::write_text;

constexpr std::string_view kAwsKey = "AKIAQ3EGRKXJ5ZB7TM4P";

std::map<std::string, ScanItem> by_path(const std::vector<ScanItem>& items) {
    std::map<std::string, ScanItem> found;
    for (const auto& item : items) found.emplace(item.source_path, item);
    return found;
}

std::string preview_of(const ScanItem& item) { return nlohmann::json::parse(item.content).at("preview"); }

TEST(ClassifyDocPath, ArchitectureWordsFirstThenSpecWordsAsWholeWords) {
    const struct {
        std::string_view path;
        std::string_view category;
    } cases[] = {
        {"docs/spec_v2.md", "doc"},  // '_' joins "spec" to the next word
        {"docs/api-spec.md", "spec"},
        {"docs/specs/auth.md", "spec"},
        {"docs/inspection.md", "doc"},
        {"docs/requirements.rst", "spec"},
        {"docs/specification.md", "spec"},
        {"docs/spec2.md", "doc"},
        {"docs/design-system/tokens.md", "architecture"},
        {"docs/design/spec.md", "architecture"},
        {"Docs/Architecture.MD", "architecture"},
        {"docs\\Design\\notes.md", "architecture"},
        {"DESIGN.md", "architecture"},
        {"docs/designer.md", "doc"},
        {"superpowers/specs/architecture.md", "doc"},
        {"tools/superpowers/notes.md", "doc"},
        {"docs/SuperPowers/design.md", "doc"},
        {"docs/superpowers-design.md", "architecture"},
        {"docs/r\xC3\xA9spec.md", "spec"},       // a non-ASCII letter separates words
        {"docs/spec\xC4\xB0.md", "doc"},          // "İ" lower-cases to "i" and a combining dot
        {"docs/\xC3\x89tude spec.md", "spec"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_doc_path(c.path), c.category) << c.path;
}

TEST(ContainsWord, CountsOnlyOccurrencesBoundedByNonWordBytes) {
    const struct {
        std::string_view text;
        std::string_view word;
        bool expected;
    } cases[] = {
        {"spec", "spec", true},
        {"a/spec.md", "spec", true},
        {"inspec spec", "spec", true},  // the first occurrence fails, a later one counts
        {"specs", "spec", false},
        {"my_spec", "spec", false},
        {"spec9", "spec", false},
        {"9spec", "spec", false},
        {"x-spec-y", "spec", true},
        {"", "spec", false},
        {"spe", "spec", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.expected) << c.text << " / " << c.word;
}

TEST(IsDocumentFileName, AcceptsMarkdownRstAndMdxInAnyCase) {
    const struct {
        std::string_view name;
        bool expected;
    } cases[] = {
        {"a.md", true},   {"A.MD", true},     {"x.Mdx", true},       {"guide.rst", true}, {".md", false},
        {"md", false},    {"x.markdown", false}, {"x.md.txt", false}, {"notes.", false},   {"a.b.md", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_document_file_name(c.name), c.expected) << c.name;
}

TEST(ScanDocsFolder, EmitsEveryDocumentDownToEightLevelsBelowTheFolder) {
    const TempFolder root("docstage");
    const TempFolder outside("docout");
    write_text(root / "docs/Architecture.MD", "# Architecture");
    write_text(root / "docs/api-spec.md", "spec");
    write_text(root / "docs/notes.md/inner.md", "inside a folder named like a document");
    write_text(root / "docs/.md", "no extension");
    write_text(root / "docs/code.ts", "not a document");
    write_text(root / "docs/1/2/3/4/5/6/7/8/deep.md", "eight levels below docs");
    write_text(root / "docs/1/2/3/4/5/6/7/8/9/deeper.md", "nine levels below docs");
    write_text(root / "docs/node_modules/pkg/README.md", "ignored folder");
    write_text(root / "docs/superpowers/plans/plan.md", "agent artefact");
    write_text(root / "docs/extra-artifact/x.md", "extra artefact pattern");
    write_text(outside / "linked.md", "behind a link");
    fs::create_directory_symlink(outside.path(), root / "docs/linked");
    fs::create_symlink(outside / "linked.md", root / "docs/link.md");

    std::vector<ScanItem> items;
    DocFlags flags;
    const std::vector<std::string> extra{"docs/extra-artifact"};
    scan_docs_folder(root.path(), root / "docs", {"node_modules"}, extra, items, flags);

    const auto found = by_path(items);
    std::vector<std::string> paths;
    for (const auto& [path, item] : found) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"docs/1/2/3/4/5/6/7/8/deep.md", "docs/Architecture.MD",
                                               "docs/api-spec.md", "docs/notes.md/inner.md"}));
    EXPECT_EQ(found.at("docs/Architecture.MD"), (ScanItem{"architecture", "docs/Architecture.MD", "Architecture.MD",
                                                          R"({"preview":"# Architecture"})", 0.9}));
    EXPECT_EQ(found.at("docs/api-spec.md").category, "spec");
    EXPECT_TRUE(flags.architecture);
    EXPECT_TRUE(flags.spec);
    EXPECT_TRUE(flags.documents);
}

TEST(ScanDocsFolder, RaisesOnlyTheFlagsOfTheCategoriesEmitted) {
    const TempFolder root("docstage");
    write_text(root / "guides/intro.md", "intro");
    fs::create_directories(root / "empty");

    std::vector<ScanItem> items;
    DocFlags flags;
    scan_docs_folder(root.path(), root / "empty", {}, {}, items, flags);
    EXPECT_FALSE(flags.documents);
    scan_docs_folder(root.path(), root / "guides", {}, {}, items, flags);
    EXPECT_FALSE(flags.architecture);
    EXPECT_FALSE(flags.spec);
    EXPECT_TRUE(flags.documents);
    scan_docs_folder(root.path(), root / "missing", {}, {}, items, flags);
    EXPECT_EQ(items.size(), 1u);
}

TEST(ScanDocsFolder, PreviewsAreScrubbedAndEmptyForBinaryOrSecretFiles) {
    const TempFolder root("docstage");
    write_text(root / "docs/setup.md", "key " + std::string(kAwsKey) + " here");
    write_text(root / "docs/binary.md", std::string("ab\xFF\xFE") + "cd");
    write_text(root / "docs/empty.md", "");
    write_text(root / "docs/secrets/rotation.md", "rotate " + std::string(kAwsKey));
    write_text(root / "docs/long.md", std::string(kDocumentPreviewChars + 10, 'x'));

    std::vector<ScanItem> items;
    DocFlags flags;
    scan_docs_folder(root.path(), root / "docs", {}, {}, items, flags);

    const auto found = by_path(stored::as_stored(items));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(preview_of(found.at("docs/setup.md")), "key [REDACTED:aws_access_key] here");
    EXPECT_EQ(found.at("docs/binary.md").content, R"({"preview":""})");
    EXPECT_EQ(found.at("docs/empty.md").content, R"({"preview":""})");
    EXPECT_EQ(found.at("docs/secrets/rotation.md").content, R"({"preview":""})");
    EXPECT_EQ(preview_of(found.at("docs/long.md")).size(), kDocumentPreviewChars);
    for (const auto& item : items) EXPECT_EQ(item.content.find(kAwsKey), std::string::npos) << item.source_path;
}

TEST(ScanDocsFolder, PassesOverPathsAlreadyCollectedIgnoringAsciiCase) {
    const TempFolder root("docstage");
    write_text(root / "docs/readme.md", "readme");
    write_text(root / "docs/guide.md", "guide");

    std::vector<ScanItem> items{{"doc", "DOCS/README.md", "README.md", R"({"preview":"earlier"})", 1.0}};
    DocFlags flags;
    scan_docs_folder(root.path(), root / "docs", {}, {}, items, flags);
    scan_docs_folder(root.path(), root / "docs", {}, {}, items, flags);

    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].content, R"({"preview":"earlier"})");
    EXPECT_EQ(items[1].source_path, "docs/guide.md");
}

TEST(ScanPackageDocs, LooksOneLevelIntoTheContainerAndWalksItsDocumentationFolders) {
    const TempFolder root("docstage");
    write_text(root / "packages/README.md", "container readme");
    write_text(root / "packages/web/CHANGELOG.md", "package changelog");
    write_text(root / "packages/web/src/deep.md", "two levels below the container");
    write_text(root / "packages/web/Docs/a/b/c/guide.md", "walked as documentation");
    write_text(root / "packages/ADR/0001-use-sqlite.md", "decision record");
    write_text(root / "packages/web/node_modules/dep/README.md", "ignored");

    std::vector<ScanItem> items;
    DocFlags flags;
    scan_package_docs(root.path(), root / "packages", {"node_modules"}, {}, items, flags);

    std::vector<std::string> paths;
    for (const auto& [path, item] : by_path(items)) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"packages/ADR/0001-use-sqlite.md", "packages/README.md",
                                               "packages/web/CHANGELOG.md", "packages/web/Docs/a/b/c/guide.md"}));
    EXPECT_TRUE(flags.documents);
}

TEST(ScanNestedProjectDocs, TakesWellKnownDocumentsOfPackageFoldersDownToFiveLevels) {
    const TempFolder root("docstage");
    write_text(root / "a/b/c/d/e/package.json", "{}");
    write_text(root / "a/b/c/d/e/README.md", "five levels down");
    write_text(root / "a/b/c/d/e/f/go.mod", "module x");
    write_text(root / "a/b/c/d/e/f/README.md", "six levels down");
    write_text(root / "packages/web/package.json", "{}");
    write_text(root / "packages/web/SECURITY.md", "security policy");
    write_text(root / "packages/web/Readme.MD", "readme");
    write_text(root / "packages/web/notes.md", "not a well-known document");
    write_text(root / "fake/package.json/inner.txt", "a folder named like a manifest");
    write_text(root / "fake/README.md", "no manifest here");
    write_text(root / "node_modules/dep/package.json", "{}");
    write_text(root / "node_modules/dep/README.md", "ignored folder");
    write_text(root / ".claude/agents/pyproject.toml", "");
    write_text(root / ".claude/agents/README.md", "agent artefact");

    std::vector<ScanItem> items;
    DocFlags flags;
    // Names the walk skips do not hide a package's own documents.
    scan_nested_project_docs(root.path(), root.path(), {"node_modules", "SECURITY.md"}, {}, items, flags);

    const auto found = by_path(items);
    std::vector<std::string> paths;
    for (const auto& [path, item] : found) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c/d/e/README.md", "packages/web/Readme.MD",
                                               "packages/web/SECURITY.md"}));
    EXPECT_EQ(found.at("packages/web/Readme.MD").title, "Readme.MD");
    EXPECT_EQ(found.at("packages/web/Readme.MD").confidence, 0.9);
}

TEST(ScanNestedProjectDocs, ADocumentationFolderThatIsAlsoAPackageGivesOneItem) {
    const TempFolder root("docstage");
    write_text(root / "docs/package.json", "{}");
    write_text(root / "docs/README.md", "docs site");
    write_text(root / "docs/SECURITY.md", "walked, then skipped by the ignored names");

    std::vector<ScanItem> items;
    DocFlags flags;
    const IgnoredNames ignored{"SECURITY.md"};
    scan_docs_folder(root.path(), root / "docs", ignored, {}, items, flags);
    scan_nested_project_docs(root.path(), root.path(), ignored, {}, items, flags);

    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].source_path, "docs/README.md");
    EXPECT_EQ(items[1].source_path, "docs/SECURITY.md");
}

}  // namespace
}  // namespace kestrune::services::scan::doc_stages_test
