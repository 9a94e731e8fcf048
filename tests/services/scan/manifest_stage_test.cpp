// The manifests stage: which manifests a walk finds, what a package.json item records (dependency
// kinds, framework profile, lock file, scrubbed scripts), and the tables behind them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/monitor/ignore_set.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/dependency_categories.hpp"
#include "services/scan/framework_profile.hpp"
#include "services/scan/lockfiles.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::manifest_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;
using kestrune::testing::write_text;
using nlohmann::json;

std::vector<ScanItem> scan(const TempFolder& root, std::vector<std::string> extra = {}) {
    std::vector<ScanItem> items;
    scan_manifests(root.path(), root.path(), monitor::skipped_dir_names({}), extra, items);
    return stored::as_stored(items);
}

std::vector<std::string> source_paths(const std::vector<ScanItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.source_path);
    return paths;
}

// The single item of a folder holding one package.json with `manifest`, its content parsed.
json package_content(std::string_view manifest, std::string* title = nullptr) {
    const TempFolder root("manifests");
    write_text(root / "package.json", manifest);
    const auto items = scan(root);
    if (items.size() != 1) {
        ADD_FAILURE() << "expected one item for " << manifest;
        return json();
    }
    if (title) *title = items[0].title;
    return json::parse(items[0].content);
}

TEST(ScanManifests, RecordsTheNextJsPackageOfTheImportFixture) {
    const TempFolder root("manifests");
    write_text(root / "package.json",
               R"({"name":"web","version":"1.0.0","scripts":{"dev":"next dev","deploy":"AWS_KEY=AKIA2E0A8F3B244C9986 ./ship"},)"
               R"("dependencies":{"next":"14.2.0","react":"18.3.0","react-dom":"18.3.0"}})");
    write_text(root / "app" / "page.tsx", "export default function Page() {}");
    write_text(root / "Yarn.Lock", "");

    const auto items = scan(root);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].category, "tech_stack");
    EXPECT_EQ(items[0].source_path, "package.json");
    EXPECT_EQ(items[0].title, "Node.js — web");
    EXPECT_EQ(items[0].confidence, 1.0);
    // Compact, keys in byte order at every depth, the deploy script's key scrubbed.
    EXPECT_EQ(items[0].content,
              R"({"classified":{"framework":["next"],"ui_library":["react","react-dom"]},)"
              R"("dependencies":{"next":"14.2.0","react":"18.3.0","react-dom":"18.3.0"},"devDependencies":{},)"
              R"("framework_profile":{"name":"nextjs","ui_library":"react","variant":"app-router"},)"
              R"("lockfile":"Yarn.Lock","name":"web",)"
              R"("scripts":{"deploy":"AWS_KEY=[REDACTED:aws_access_key] ./ship","dev":"next dev"}})");
}

TEST(ScanManifests, WalksFoldersDepthFirstWithinItsBounds) {
    const TempFolder root("manifests");
    write_text(root / "package.json", R"({"name":"root"})");
    write_text(root / "apps" / "web" / "package.json", R"({"name":"web"})");
    write_text(root / "apps" / "api" / "PACKAGE.JSON", R"({"name":"api"})");
    write_text(root / "crates" / "core" / "cargo.toml", "[package]");
    fs::create_directories(root / "odd" / "package.json");  // a folder: nothing
    write_text(root / "a/b/c/d/e/f/g/h/go.mod", "module x");    // eight levels down: found
    write_text(root / "a/b/c/d/e/f/g/h/i/go.mod", "module y");  // nine: not
    write_text(root / "node_modules" / "left-pad" / "package.json", "{}");
    write_text(root / "web" / "NODE_MODULES" / "x" / "package.json", "{}");  // names compare exactly
    write_text(root / ".claude" / "agents" / "package.json", "{}");
    write_text(root / "gen" / "deep" / "pom.xml", "<project/>");
    write_text(root / "src" / "target-wasm" / "Cargo.toml", "[package]");

    auto items = scan(root, {"./Gen/"});
    auto paths = source_paths(items);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), "package.json") << "the root's own manifest comes first";
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c/d/e/f/g/h/go.mod", "apps/api/PACKAGE.JSON",
                                               "apps/web/package.json", "crates/core/cargo.toml", "package.json",
                                               "web/NODE_MODULES/x/package.json"}));
    for (const auto& item : items) {
        if (item.source_path == "crates/core/cargo.toml") {
            EXPECT_EQ(item.title, "Rust project");
            EXPECT_EQ(item.content, R"({"language":"Rust","lockfile":null})");
        }
        if (item.source_path == "a/b/c/d/e/f/g/h/go.mod") {
            EXPECT_EQ(item.title, "Go project");
        }
    }
}

TEST(ScanManifests, ReadsAnyPackageShapeWithoutFailing) {
    const struct {
        std::string_view name;
        std::string_view manifest;
        std::string_view title;
        json expected;  // members of the content checked
    } cases[] = {
        {"no name", R"({"dependencies":{"express":"4"}})", "Node.js — ",
         {{"name", ""}, {"classified", {{"framework", {"express"}}}}}},
        {"name that is not text", R"({"name":7})", "Node.js — ", {{"name", ""}}},
        {"listed in both groups once", R"({"dependencies":{"react":"18"},"devDependencies":{"react":"18"}})",
         "Node.js — ", {{"classified", {{"ui_library", {"react"}}}}}},
        {"exact names and scope prefixes",
         R"({"dependencies":{"React":"1","@sentry":"1","@emotion/react":"1","@sentry/react":"1","@auth/":"1",)"
         R"("typescript":"5","@radix-ui/react-dialog":"1"}})",
         "Node.js — ",
         {{"classified",
           {{"auth", {"@auth/"}}, {"language", {"typescript"}}, {"monitoring", {"@sentry/react"}},
            {"ui_components", {"@radix-ui/react-dialog"}}}}}},
        {"top-level array", R"([{"name":"x"}])", "Node.js — ",
         {{"name", ""}, {"dependencies", json::object()}, {"devDependencies", json::object()},
          {"scripts", json::object()}, {"classified", json::object()}, {"framework_profile", nullptr}}},
        {"members that are not objects are copied", R"({"name":"w","dependencies":["next"],"scripts":"make"})",
         "Node.js — w",
         {{"dependencies", {"next"}}, {"scripts", "make"}, {"classified", json::object()}, {"framework_profile", nullptr}}},
        {"last duplicate wins", R"({"name":"a","name":"b"})", "Node.js — b", {{"name", "b"}}},
    };
    for (const auto& c : cases) {
        std::string title;
        const json content = package_content(c.manifest, &title);
        EXPECT_EQ(title, c.title) << c.name;
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(content[key], value) << c.name << ": " << key;
    }
}

TEST(ScanManifests, SkipsPackagesThatAreNotJsonText) {
    const TempFolder root("manifests");
    write_text(root / "a" / "package.json", "{\"name\":");                  // cut short
    write_text(root / "b" / "package.json", "{\"name\":\"\xFF\"}");         // not UTF-8
    write_text(root / "c" / "package.json", std::string(200, '[') + std::string(200, ']'));  // too deep
    write_text(root / "d" / "package.json", "{\"name\":\"ok\"}");
    EXPECT_EQ(source_paths(scan(root)), (std::vector<std::string>{"d/package.json"}));
}

TEST(ScanManifests, NeverReadsThroughALink) {
    const TempFolder root("manifests");
    const TempFolder outside("outside");
    write_text(outside / "package.json", R"({"name":"outside"})");
    fs::create_directory_symlink(outside.path(), root / "linked");
    fs::create_symlink(outside / "package.json", root / "package.json");
    EXPECT_TRUE(scan(root).empty());
}

TEST(DependencyCategory, MatchesExactNamesAndScopePrefixes) {
    const struct {
        std::string_view name;
        std::optional<std::string_view> category;
    } cases[] = {
        {"next", "framework"},          {"svelte", "framework"},       {"@sveltejs/kit", "framework"},
        {"react-dom", "ui_library"},    {"React", std::nullopt},       {"@sentry", std::nullopt},
        {"@sentry/react", "monitoring"}, {"@auth/", "auth"},           {"@emotion/react", std::nullopt},
        {"@trpc/server", "api"},        {"drizzle-orm", "database"},   {"@testing-library/react", "testing"},
        {"htmx.org", "ui_library"},     {"", std::nullopt},            {"nextjs", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dependency_category(c.name), c.category) << c.name;
}

TEST(DetectFrameworkProfile, NamesTheFrameworkRouterAndUiLibrary) {
    const struct {
        std::string_view name;
        json dependencies;
        json dev_dependencies;
        std::vector<std::string> folders;
        std::string expected;
    } cases[] = {
        {"next with app", {{"next", "1"}, {"react", "1"}, {"react-dom", "1"}}, {}, {"app"},
         R"({"name":"nextjs","ui_library":"react","variant":"app-router"})"},
        {"app wins over pages", {{"next", "1"}}, {}, {"app", "pages"}, R"({"name":"nextjs","variant":"app-router"})"},
        {"pages", {{"next", "1"}}, {}, {"pages"}, R"({"name":"nextjs","variant":"pages-router"})"},
        {"neither folder", {{"next", "1"}, {"react", "1"}}, {}, {}, R"({"name":"nextjs","ui_library":"react"})"},
        {"vite with vue", {{"vite", "1"}}, {{"vue", "1"}}, {}, R"({"name":"vite","ui_library":"vue"})"},
        {"vite beside next", {{"vite", "1"}, {"next", "1"}}, {}, {}, R"({"name":"nextjs"})"},
        {"koa alone", {{"koa", "1"}}, {}, {}, "null"},
        {"sveltekit with svelte", {}, {{"@sveltejs/kit", "1"}, {"svelte", "1"}}, {},
         R"({"name":"sveltekit","ui_library":"svelte"})"},
        {"remix node", {{"@remix-run/node", "1"}, {"react", "1"}}, {}, {}, R"({"name":"remix","ui_library":"react"})"},
        {"nuxt before express", {{"express", "1"}, {"nuxt", "1"}}, {}, {}, R"({"name":"nuxt"})"},
        {"solid alone", {{"solid-js", "1"}}, {}, {}, R"({"ui_library":"solid"})"},
        {"groups that are not objects", json::array({"next"}), "react", {}, "null"},
    };
    for (const auto& c : cases) {
        const TempFolder folder("profile");
        for (const auto& name : c.folders) fs::create_directory(folder / name);
        EXPECT_EQ(detect_framework_profile(c.dependencies, c.dev_dependencies, folder.path()).dump(), c.expected)
            << c.name;
    }
    const TempFolder folder("profile");
    write_text(folder / "app", "a file, not a folder");
    EXPECT_EQ(detect_framework_profile({{"next", "1"}}, {}, folder.path()).dump(), R"({"name":"nextjs"})");
}

TEST(FindLockfile, TriesTheLockNamesInOrderAsSpelledOnDisk) {
    const struct {
        std::string_view name;
        std::string_view manifest;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::optional<std::string> expected;
    } cases[] = {
        {"npm before yarn", "package.json", {"yarn.lock", "package-lock.json"}, {}, "package-lock.json"},
        {"spelling kept", "package.json", {"Yarn.Lock"}, {}, "Yarn.Lock"},
        {"a folder does not count", "package.json", {"pnpm-lock.yaml"}, {"yarn.lock"}, "pnpm-lock.yaml"},
        {"no lock", "package.json", {"README.md"}, {}, std::nullopt},
        {"requirements never", "requirements.txt", {"poetry.lock", "requirements.lock"}, {}, std::nullopt},
        {"poetry before uv", "pyproject.toml", {"uv.lock", "poetry.lock"}, {}, "poetry.lock"},
        {"manifest spelled otherwise", "cargo.TOML", {"Cargo.lock"}, {}, "Cargo.lock"},
        {"go", "go.mod", {"go.sum"}, {}, "go.sum"},
    };
    for (const auto& c : cases) {
        const TempFolder folder("locks");
        for (const auto& name : c.files) write_text(folder / name, "");
        for (const auto& name : c.folders) fs::create_directory(folder / name);
        EXPECT_EQ(find_lockfile(list_dir_entries(folder.path()), c.manifest), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::services::scan::manifest_stage_test
