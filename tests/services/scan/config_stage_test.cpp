// The configuration and environment stages: which files give items, what their contents keep
// (capped, scrubbed, or the path alone for files that hold secrets), and the walks' bounds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/monitor/agent_artifacts.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::config_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;
using kestrune::testing::write_text;
using nlohmann::json;

constexpr std::string_view kAwsKey = "AKIA2E0A8F3B244C9986";

std::vector<ScanItem> configs(const TempFolder& root, std::vector<std::string> extra = {}) {
    std::vector<ScanItem> items;
    scan_configs(root.path(), root.path(), monitor::skipped_dir_names({}), extra, items);
    return stored::as_stored(items);
}

std::vector<ScanItem> environment(const TempFolder& root, std::vector<std::string> extra = {}) {
    std::vector<ScanItem> items;
    scan_environment(root.path(), root.path(), monitor::skipped_dir_names({}), extra, items);
    return stored::as_stored(items);
}

std::vector<std::string> sorted_sources(const std::vector<ScanItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.source_path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(ScanConfigs, TakesConfigurationNamesAndDockerfileVariants) {
    const struct {
        std::string_view file;
        bool item;
    } cases[] = {
        {"MAKEFILE", true},         {"Dockerfile", true},        {"Dockerfile.dev", true},
        {"dockerfile.dev", false},  {"Dockerfile.", true},       {"Dockerfile.tsbuildinfo", false},
        {"TSCONFIG.json", true},    {"tauri.conf.json", true},   {"tauri.conf.json5", true},
        {".env", false},            {".env.local", false},       {".env.production", false},
        {"tsconfig.json.bak", false}, {"devcontainer.json", false}, {"conf.py", true},
    };
    for (const auto& c : cases) {
        const TempFolder root("configs");
        write_text(root / c.file, "x");
        const auto items = configs(root);
        ASSERT_EQ(items.size(), c.item ? 1u : 0u) << c.file;
        if (c.item) {
            EXPECT_EQ(items[0].category, "config");
            EXPECT_EQ(items[0].source_path, c.file);
            EXPECT_EQ(items[0].title, c.file);
            EXPECT_EQ(items[0].confidence, 1.0);
        }
    }
}

TEST(ScanConfigs, FindsTheDevcontainerFileAsSpelledOnDisk) {
    const TempFolder root("configs");
    write_text(root / "apps" / "web" / ".DevContainer" / "DEVCONTAINER.json", "{}");
    fs::create_directories(root / "apps" / "api" / ".devcontainer" / "devcontainer.json");  // a folder
    write_text(root / "apps" / "api" / "tsconfig.json", "{}");
    const auto items = configs(root);
    // The devcontainer file is found from apps/web only, not again when the walk enters its folder.
    EXPECT_EQ(sorted_sources(items),
              (std::vector<std::string>{"apps/api/tsconfig.json", "apps/web/.DevContainer/DEVCONTAINER.json"}));
}

TEST(ScanConfigs, StoresTheFirstCharactersScrubbedOrThePathAlone) {
    const TempFolder root("configs");
    write_text(root / "vite.config.ts", std::string(1990, 'a') + "ééééé" + std::string(3000, 'b'));
    write_text(root / "Makefile", std::string("all:\n\t") + "\xFF");
    write_text(root / "fly.toml", std::string("token = \"") + std::string(kAwsKey) + "\"\n");
    write_text(root / "terraform.tfvars", "api_key = \"sk-live-please-never-stored\"\n");
    write_text(root / ".mcp.json", R"({"mcpServers":{"k":{"env":{"TOKEN":"project-token"}}}})");
    write_text(root / "secrets" / "tsconfig.json", "{\"never\":\"stored\"}");
    fs::create_directories(root / "secrets" / "x");  // `secrets` is walked; only its files are secret

    std::map<std::string, std::string> contents;
    for (const auto& item : configs(root)) contents[item.source_path] = item.content;
    EXPECT_EQ(json::parse(contents["vite.config.ts"])["content"], std::string(1990, 'a') + "ééééé" + "bbbbb");
    EXPECT_EQ(contents["Makefile"], R"({"content":"","file":"Makefile"})");
    EXPECT_EQ(contents["fly.toml"], R"({"content":"token = \"[REDACTED:aws_access_key]\"\n","file":"fly.toml"})");
    EXPECT_EQ(contents["terraform.tfvars"], R"({"file":"terraform.tfvars"})");
    EXPECT_EQ(contents[".mcp.json"], R"({"file":".mcp.json"})");
    EXPECT_EQ(contents["secrets/tsconfig.json"], R"({"file":"secrets/tsconfig.json"})");
}

TEST(ScanConfigs, KeepsItsDepthBoundAndSkipsIgnoredFoldersAndArtefacts) {
    const TempFolder root("configs");
    write_text(root / "a/b/c/d/e/f/g/h/tsconfig.json", "{}");
    write_text(root / "a/b/c/d/e/f/g/h/i/tsconfig.json", "{}");
    write_text(root / "node_modules" / "pkg" / "tsconfig.json", "{}");
    write_text(root / ".codex" / "Makefile", "all:");
    write_text(root / "Generated" / "turbo.json", "{}");
    const TempFolder outside("outside");
    write_text(outside / "nx.json", "{}");
    fs::create_directory_symlink(outside.path(), root / "linked");
    fs::create_symlink(outside / "nx.json", root / "nx.json");
    EXPECT_EQ(sorted_sources(configs(root, {"generated/"})), (std::vector<std::string>{"a/b/c/d/e/f/g/h/tsconfig.json"}));
}

TEST(ScanEnvironment, ListsTheVariablesOfEachTemplate) {
    const TempFolder root("environment");
    write_text(root / ".env.example", "DB_NAME=app\n");
    write_text(root / ".env", "DB_PASSWORD=real\n");
    write_text(root / ".env.local", "DB_PASSWORD=real\n");
    write_text(root / "api" / ".ENV.EXAMPLE",
               "# settings\r\nDB_NAME=app\r\n  PORT = 8080\r\nexport MODE=dev\r\nnoequals\r\n=empty\r\nPORT=9\r\n");
    write_text(root / "api" / "deep" / ".env.sample", std::string("KEY=") + std::string(kAwsKey) + "\n");
    write_text(root / "node_modules" / "x" / ".env.template", "A=1\n");
    write_text(root / "a/b/c/d/e/f/g/h/i/.env.template", "A=1\n");

    const auto items = environment(root);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].category, "environment");
    EXPECT_EQ(items[0].source_path, ".env.example");
    EXPECT_EQ(items[0].title, "Environment — .env.example");
    EXPECT_EQ(items[0].confidence, 1.0);
    EXPECT_EQ(items[0].content, R"({"file":".env.example","raw":"DB_NAME=app\n","variables":["DB_NAME"]})");
    // A folder's templates come before its subfolders'.
    EXPECT_EQ(items[1].source_path, "api/.ENV.EXAMPLE");
    EXPECT_EQ(json::parse(items[1].content)["variables"],
              json::array({"DB_NAME", "PORT", "export MODE", "", "PORT"}));
    EXPECT_EQ(items[2].content,
              R"({"file":"api/deep/.env.sample","raw":"KEY=[REDACTED:aws_access_key]\n","variables":["KEY"]})");
}

TEST(ScanEnvironment, ReadsOnlyTheFirst4000Characters) {
    const TempFolder root("environment");
    std::string text = "FIRST=1\n" + std::string(3992 - 8, '#') + "\n";  // 3,993 characters so far
    text += "CUT_NAME_NEAR_THE_LIMIT=1\nLATE=1\n";
    write_text(root / ".env.template", text);
    write_text(root / "bad" / ".env.example", "A=\xFF\n");
    write_text(root / "secrets" / ".env.example", "TOKEN=abc\n");

    std::map<std::string, json> contents;
    for (const auto& item : environment(root)) contents[item.source_path] = json::parse(item.content);
    EXPECT_EQ(contents[".env.template"]["variables"], json::array({"FIRST"}));
    EXPECT_EQ(contents[".env.template"]["raw"].get<std::string>().size(), 4000u);
    EXPECT_EQ(contents["bad/.env.example"], json({{"file", "bad/.env.example"}, {"raw", ""}, {"variables", json::array()}}));
    EXPECT_EQ(contents["secrets/.env.example"], json({{"file", "secrets/.env.example"}}));
}

TEST(AgentArtifactPatterns, ExtraLiteralPatternsCoverAFolderAndWhatIsBelowIt) {
    const struct {
        std::string_view path;
        std::string_view pattern;
        bool covered;
    } cases[] = {
        {"build", "./Build/", true},   {"build/out.js", "./Build/", true}, {"builds/x", "./Build/", false},
        {"build", ".\\build\\", true}, {"build/x", "build/*", false},      {"x/build", "build", false},
        {"build", "///", false},       {"build", "  build  ", true},       {"src/build", "SRC/BUILD", true},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> extra{std::string(c.pattern)};
        EXPECT_EQ(monitor::is_agent_artifact_path(c.path, extra), c.covered) << c.path << " / " << c.pattern;
    }
}

}  // namespace
}  // namespace kestrune::services::scan::config_stage_test
