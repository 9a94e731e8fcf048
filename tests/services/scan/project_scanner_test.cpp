// The scan driver: its stage order and events, the documents it collects itself, the final
// agent-artefact filter and the gaps it derives from what stayed.
#include "services/scan/project_scanner.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/secret_samples.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::project_scanner_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;
using Patterns = std::vector<std::string>;

constexpr std::string_view kTarget = "kestrune_lib::services::project_scanner";

ProjectScan scan(const fs::path& root, const Patterns& extra = {}) {
    auto result = scan_project(root, extra);
    if (!result) ADD_FAILURE() << result.error().to_string();
    return result ? std::move(*result) : ProjectScan{};
}

std::vector<std::string> gap_categories(const ProjectScan& result) {
    std::vector<std::string> out;
    for (const auto& gap : result.gaps) out.push_back(gap.category);
    return out;
}

// The items but the directory tree, which the tree stage adds to any root that shows a file.
std::vector<ScanItem> file_items(const ProjectScan& result) {
    std::vector<ScanItem> out;
    for (const auto& item : result.items) {
        if (!item.source_path.empty()) out.push_back(item);
    }
    return out;
}

std::vector<std::string> source_paths(const ProjectScan& result) {
    std::vector<std::string> out;
    for (const auto& item : file_items(result)) out.push_back(item.source_path);
    return out;
}

std::string preview(const ScanItem& item) { return nlohmann::json::parse(item.content).at("preview").get<std::string>(); }

// (stage, target) of every "scan stage complete" record, in order.
std::vector<std::pair<std::string, std::string>> stage_events(const logging::Capture& capture) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& record : capture.find("scan stage complete")) {
        const auto* stage = logging::find_field(record, "stage");
        out.emplace_back(stage ? std::get<std::string>(*stage) : "", record.target);
    }
    return out;
}

TEST(ScanProject, EmptyRootGivesTheFiveGapsAndTheStageEventsInOrder) {
    const kestrune::testing::TempFolder root("scan-driver");
    logging::Capture capture;
    const auto result = scan(root.path());

    EXPECT_TRUE(result.items.empty()) << "an empty tree renders no directory-tree item";
    EXPECT_EQ(gap_categories(result), (std::vector<std::string>{"architecture", "spec", "doc", "schema", "environment"}));
    EXPECT_EQ(result.gaps.front().suggested_sources, R"(["README.md"])");

    const auto started = capture.find("project scan started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].target, kTarget);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(started[0], "project_path")), root.path().string());
    const auto complete = capture.find("project scan complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].target, kTarget);

    // The driver's own eight events; the route and CI stages log theirs themselves.
    auto events = stage_events(capture);
    std::erase_if(events, [](const auto& e) { return e.first == "framework_entry_points" || e.first == "ci_workflows"; });
    const std::string base(kTarget);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"manifests", base + "::stages"},
        {"configs", base + "::stages"},
        {"docs", base + "::stages"},
        {"agent_instructions", base + "::stages_extended::agent_instructions"},
        {"structure", base + "::stages"},
        {"schemas", base + "::stages_extended::schema"},
        {"environment", base + "::stages_extended"},
        {"directory_tree", base + "::stages_extended::tree"},
    };
    EXPECT_EQ(events, expected);
}

TEST(ScanProject, LowerCaseReadmeIsAKnownDocument) {
    const kestrune::testing::TempFolder root("scan-driver");
    write_text(root / "readme.md", "# Hello\n");
    const auto result = scan(root.path());

    EXPECT_EQ(file_items(result),
              (std::vector<ScanItem>{{"doc", "readme.md", "readme.md", R"({"preview":"# Hello\n"})", 1.0}}));
    EXPECT_EQ(gap_categories(result), (std::vector<std::string>{"architecture", "spec", "schema", "environment"}));
    EXPECT_EQ(result.gaps.front().suggested_sources, R"(["README.md"])");
}

TEST(ScanProject, RootDocumentsKnownOnesFirstAndEachOnce) {
    const kestrune::testing::TempFolder root("scan-driver");
    for (const auto name : {"README.md", "LICENSE", "Architecture.MD", "notes.md", "guide.RST", "page.mdx"}) {
        write_text(root / name, name);
    }
    write_text(root / "x.txt");
    write_text(root / ".md");                       // a leading '.' is no extension
    write_text(root / "CHANGELOG.md/inner.txt");    // a folder named like a known document
    write_text(root / "outside.md");
    fs::create_symlink(root / "outside.md", root / "TODO.md");  // links are never read
    const auto result = scan(root.path());

    const auto items = file_items(result);
    const auto paths = source_paths(result);
    ASSERT_EQ(paths.size(), 7u) << ::testing::PrintToString(paths);
    const auto known_count = std::find_if(items.begin(), items.end(), [](const ScanItem& item) {
        return item.confidence != 1.0;
    }) - items.begin();
    std::vector<std::string> known(paths.begin(), paths.begin() + known_count);
    std::vector<std::string> others(paths.begin() + known_count, paths.end());
    std::sort(known.begin(), known.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(known, (std::vector<std::string>{"Architecture.MD", "LICENSE", "README.md"}));
    EXPECT_EQ(others, (std::vector<std::string>{"guide.RST", "notes.md", "outside.md", "page.mdx"}));
    for (const auto& item : items) {
        EXPECT_EQ(item.title, item.source_path);
        EXPECT_EQ(preview(item), item.source_path == "outside.md" ? "x" : item.source_path);
        EXPECT_EQ(item.confidence, std::find(known.begin(), known.end(), item.source_path) != known.end() ? 1.0 : 0.9);
        if (item.source_path == "Architecture.MD") {
            EXPECT_EQ(item.category, "architecture");
        }
    }
    // The known architecture document raises its flag; nothing here is a spec or a schema.
    EXPECT_EQ(gap_categories(result), (std::vector<std::string>{"spec", "schema", "environment"}));
}

TEST(ScanProject, UnreadableDocumentsGiveEmptyPreviewsAndAMissingRootOnlyGaps) {
    const kestrune::testing::TempFolder root("scan-driver");
    write_text(root / "README.md", std::string("ok\xFF\xFE"));
    const auto items = file_items(scan(root.path()));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(preview(items[0]), "");

    const auto missing = scan(root / "missing");
    EXPECT_TRUE(missing.items.empty());
    EXPECT_EQ(gap_categories(missing), (std::vector<std::string>{"architecture", "spec", "doc", "schema", "environment"}));
}

TEST(ScanProject, ARootReachedThroughALinkIsRead) {
    const kestrune::testing::TempFolder holder("scan-driver");
    write_text(holder / "real/README.md", "linked home");
    fs::create_directory_symlink(holder / "real", holder / "alias");
    const auto items = file_items(scan(holder / "alias"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(preview(items[0]), "linked home");
}

TEST(ScanProject, LiteralPatternsSkipDocumentsGlobsDropThemAtTheEnd) {
    const struct {
        std::string_view name;
        Patterns extra;
        std::vector<std::string> paths;
        std::vector<std::string> gaps;
    } cases[] = {
        {"no patterns", {}, {"ARCHITECTURE.md"}, {"spec", "schema", "environment"}},
        // Collected with its flag raised, then dropped: the architecture and doc gaps come back.
        {"a glob", {"ARCH*"}, {}, {"architecture", "spec", "doc", "schema", "environment"}},
        {"a literal", {" ./Architecture.md "}, {}, {"architecture", "spec", "doc", "schema", "environment"}},
        {"a literal folder prefix does not cover the file", {"ARCHITECTURE.md/x"}, {"ARCHITECTURE.md"},
         {"spec", "schema", "environment"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kestrune::testing::TempFolder root("scan-driver");
        write_text(root / "ARCHITECTURE.md", "# Layers");
        const auto result = scan(root.path(), c.extra);
        EXPECT_EQ(source_paths(result), c.paths);
        EXPECT_EQ(gap_categories(result), c.gaps);
    }
}

TEST(ScanProject, DocumentsStayPresentWhileOneDocumentOfTheWindowStays) {
    const kestrune::testing::TempFolder root("scan-driver");
    write_text(root / "README.md", "# Readme");
    write_text(root / "scratch.md", "agent notes");
    write_text(root / "plan.rst", "agent plan");
    const auto result = scan(root.path(), Patterns{"scratch.md", "*.rst"});
    EXPECT_EQ(source_paths(result), (std::vector<std::string>{"README.md"}));
    EXPECT_EQ(gap_categories(result), (std::vector<std::string>{"architecture", "spec", "schema", "environment"}));
}

TEST(ScanProject, TheSingleRepositoryGapComesFirst) {
    const kestrune::testing::TempFolder root("scan-driver");
    write_text(root / "service/.git/HEAD", "ref: refs/heads/main");
    write_text(root / "service/README.md", "# Service");
    const auto result = scan(root.path());
    EXPECT_EQ(gap_categories(result),
              (std::vector<std::string>{"structure", "architecture", "spec", "doc", "schema", "environment"}));
    EXPECT_EQ(result.gaps.front().suggested_sources, R"(["service"])");
    EXPECT_EQ(kTreeTruncatedLine.size(), 76u);
}

// A secret reaches no item, whichever stage read it: each stage's file holds every sample, and the
// package name that a manifest item's title and content repeat holds one too.
TEST(ScanProject, NoItemKeepsASecretWhicheverStageReadIt) {
    const kestrune::testing::TempFolder root("scan-secrets");
    const auto samples = kestrune::testing::readme_secrets();
    const std::string secrets = kestrune::testing::readme_with_secrets();
    const std::vector<std::string> stage_files = {
        "README.md",         "docs/setup.md",          "tools/agent/CLAUDE.md", "vite.config.ts",
        "src/main.rs",       "prisma/schema.prisma",   ".env.example",          ".github/workflows/ci.yml",
        "docs/notes.rst",
    };
    for (const auto& file : stage_files) write_text(root / file, secrets);
    write_text(root / "package.json",
               nlohmann::json{{"name", "web-xoxb-2486013579-Hq7Lm3Np9Rs1Tv5"}, {"scripts", {{"deploy", secrets}}}}.dump());

    const auto result = scan(root.path());
    std::set<std::string> paths;
    for (const auto& item : result.items) {
        paths.insert(item.source_path);
        EXPECT_EQ(kestrune::testing::secrets_found(item.title + item.content, samples), std::vector<std::string>{})
            << item.source_path << ": " << item.title << " " << item.content;
    }
    for (const auto& file : stage_files) EXPECT_TRUE(paths.contains(file)) << file;
    EXPECT_TRUE(paths.contains("package.json"));
}

// The issue's fixture as the real stages must scan it: every stage's items in stage order, the ten
// stage events, secrets scrubbed or left out.
TEST(ScanProject, FixtureProjectGivesEveryStageItsItemsInOrder) {
    const kestrune::testing::TempFolder root("scan-driver");
    write_text(root / "package.json",
               R"({"name":"web","dependencies":{"next":"14.0.0","react":"18.2.0","react-dom":"18.2.0"}})");
    write_text(root / "app/page.tsx", "export default function Page() { return null; }\n");
    write_text(root / "app/blog/[slug]/page.tsx", "export default function Post() { return null; }\n");
    write_text(root / "README.md", "# Web\n");
    write_text(root / "docs/architecture.md", "# Architecture\n");
    write_text(root / "prisma/schema.prisma", "model User { id Int @id }\n");
    write_text(root / ".env.example", "DB_NAME=app\n");
    write_text(root / ".github/workflows/ci.yml", "on: push\njobs: {}\n");
    write_text(root / "tools/agent/CLAUDE.md", "Run the tests.\n");
    const std::string access_key = "AKIA" + std::string("QWERTYUIOP123456");
    write_text(root / "src/main.rs", "const KEY: &str = \"" + access_key + "\";\nfn main() {}\n");
    const std::string tfvars_secret = "tfvars-secret-9f8e7d6c5b4a";
    write_text(root / "terraform.tfvars", "api_key = \"" + tfvars_secret + "\"\n");

    logging::Capture capture;
    const auto result = scan(root.path());

    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"tech_stack", "package.json", "Node.js \u2014 web"},
        {"config", "terraform.tfvars", "terraform.tfvars"},
        {"doc", "README.md", "README.md"},
        {"architecture", "docs/architecture.md", "architecture.md"},
        {"doc", "tools/agent/CLAUDE.md", "CLAUDE.md"},
        {"entry_point", "src/main.rs", "main.rs"},
        {"schema", "prisma/schema.prisma", "Prisma Schema"},
        {"environment", ".env.example", "Environment \u2014 .env.example"},
        {"structure", "", "Directory Structure"},
        {"route", "app/page.tsx", "page: /"},
        {"route", "app/blog/[slug]/page.tsx", "page: /blog/[slug]"},
        {"ci", ".github/workflows/ci.yml", "CI (github) \u2014 ci.yml"},
    };
    std::vector<std::tuple<std::string, std::string, std::string>> found;
    for (const auto& item : result.items) found.emplace_back(item.category, item.source_path, item.title);
    // Items of one folder come in the order the platform lists it: the two routes in either order.
    const auto first_route = std::ranges::find_if(found, [](const auto& row) { return std::get<0>(row) == "route"; });
    const auto end_route =
        std::find_if(first_route, found.end(), [](const auto& row) { return std::get<0>(row) != "route"; });
    std::sort(first_route, end_route, [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
    EXPECT_EQ(found, expected);

    for (const auto& item : result.items) {
        EXPECT_EQ(item.content.find(access_key), std::string::npos) << item.source_path;
        EXPECT_EQ(item.content.find(tfvars_secret), std::string::npos) << item.source_path;
        if (item.source_path == "src/main.rs") {
            EXPECT_NE(item.content.find("[REDACTED:aws_access_key]"), std::string::npos);
        }
        if (item.source_path == "tools/agent/CLAUDE.md") {
            EXPECT_EQ(item.confidence, 1.0);
        }
        if (item.category == "environment") {
            EXPECT_EQ(nlohmann::json::parse(item.content).at("variables"), nlohmann::json::array({"DB_NAME"}));
        }
        if (item.category == "tech_stack") {
            EXPECT_EQ(nlohmann::json::parse(item.content).at("framework_profile"),
                      nlohmann::json::parse(R"({"name":"nextjs","ui_library":"react","variant":"app-router"})"));
        }
    }
    EXPECT_EQ(gap_categories(result), (std::vector<std::string>{"spec"}));

    const std::string base(kTarget);
    const std::vector<std::pair<std::string, std::string>> events = {
        {"manifests", base + "::stages"},
        {"configs", base + "::stages"},
        {"docs", base + "::stages"},
        {"agent_instructions", base + "::stages_extended::agent_instructions"},
        {"structure", base + "::stages"},
        {"schemas", base + "::stages_extended::schema"},
        {"environment", base + "::stages_extended"},
        {"directory_tree", base + "::stages_extended::tree"},
        {"framework_entry_points", base + "::stages_extended::routes"},
        {"ci_workflows", base + "::stages_extended::ci"},
    };
    EXPECT_EQ(stage_events(capture), events);
}

}  // namespace
}  // namespace kestrune::services::scan::project_scanner_test
