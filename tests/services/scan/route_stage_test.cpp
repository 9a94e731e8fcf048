// The framework route stage: which files of Next.js-style and SvelteKit route folders become
// "route" items, the route each serves, and which project folders are searched.
#include "services/scan/route_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::route_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

// "<source path> => <title> [<framework>]" per item, sorted: listing order is the platform's.
std::vector<std::string> scan_routes(const fs::path& root, const IgnoredNames& ignored = {},
                                     const std::vector<std::string>& extra = {}) {
    std::vector<ScanItem> items;
    // EXPECT is used because an ASSERT macro returns without a value, which a function returning a
    // vector cannot do. After a failed scan the helper therefore goes on with whatever items
    // holds.
    EXPECT_TRUE(scan_framework_entry_points(root, ignored, extra, items).has_value());
    std::vector<std::string> lines;
    for (const auto& item : items) {
        // The content is JSON text. parse throws on malformed text and at throws when the
        // framework key is absent, so a badly shaped item fails the test instead of giving a line
        // with a blank in it.
        const auto content = nlohmann::json::parse(item.content);
        lines.push_back(item.source_path + " => " + item.title + " [" + content.at("framework").get<std::string>() + "]");
    }
    // The sort goes by character code, and the expected lists have to be written in that order:
    // '(' comes before letters, and SRC before src.
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ScanFrameworkEntryPoints, NextAppAndPagesFolders) {
    const kestrune::testing::TempFolder root("scanroutes");
    // Thirteen files go in and eight items come out. Left without an item are error.js, although
    // error.tsx gets one, Page.tsx with its capital, template.tsx, page.css and pages/index.tsx.
    for (const char* file : {"app/page.tsx", "app/blog/[slug]/page.tsx", "app/api/users/route.ts",
                             "app/(shop)/cart/layout.tsx", "app/error.tsx", "app/loading.tsx", "app/not-found.tsx",
                             "app/error.js", "app/Page.tsx", "app/template.tsx", "app/page.css", "pages/index.tsx",
                             "pages/dashboard/page.tsx"}) {
        write_text(root / file);
    }
    // Folder names go into the route unchanged, so the group folder (shop) stays in it, unlike in
    // the URL that Next.js serves. The error, loading and not-found items share the title
    // "boundary: /" and differ by source path, so a title does not identify an item.
    EXPECT_EQ(scan_routes(root.path()), (std::vector<std::string>{
                                            "app/(shop)/cart/layout.tsx => layout: /(shop)/cart [nextjs]",
                                            "app/api/users/route.ts => api: /api/users [nextjs]",
                                            "app/blog/[slug]/page.tsx => page: /blog/[slug] [nextjs]",
                                            "app/error.tsx => boundary: / [nextjs]",
                                            "app/loading.tsx => boundary: / [nextjs]",
                                            "app/not-found.tsx => boundary: / [nextjs]",
                                            "app/page.tsx => page: / [nextjs]",
                                            "pages/dashboard/page.tsx => page: /dashboard [nextjs]",
                                        }));
}

TEST(ScanFrameworkEntryPoints, SrcFoldersAndSvelteKitRoutes) {
    const kestrune::testing::TempFolder root("scanroutes");
    // Route folders are matched ignoring case, as SRC/App shows, while the item keeps the spelling
    // on disk. +error.svelte gives no item, and neither does a page.tsx under src/routes.
    // Expecting SRC in the result presupposes a file system where src and SRC are two folders.
    for (const char* file : {"src/routes/blog/+page.svelte", "src/routes/blog/+page.server.ts",
                             "src/routes/+layout.svelte", "src/routes/api/+server.ts", "src/routes/+error.svelte",
                             "src/routes/page.tsx", "SRC/App/settings/page.jsx", "src/pages/about/page.js"}) {
        write_text(root / file);
    }
    // Items are not merged by route: +page.svelte and +page.server.ts in the same folder both give
    // a /blog item.
    EXPECT_EQ(scan_routes(root.path()), (std::vector<std::string>{
                                            "SRC/App/settings/page.jsx => page: /settings [nextjs]",
                                            "src/pages/about/page.js => page: /about [nextjs]",
                                            "src/routes/+layout.svelte => layout: / [sveltekit]",
                                            "src/routes/api/+server.ts => api: /api [sveltekit]",
                                            "src/routes/blog/+page.server.ts => page: /blog [sveltekit]",
                                            "src/routes/blog/+page.svelte => page: /blog [sveltekit]",
                                        }));
}

TEST(ScanFrameworkEntryPoints, ProjectFoldersOfAMonorepo) {
    const kestrune::testing::TempFolder root("scanroutes");
    // A package four levels down is a project folder; five levels down is past the search.
    for (const char* file : {"packages/web/package.json", "packages/web/app/page.tsx",
                             "a/b/c/d/Package.JSON", "a/b/c/d/app/page.tsx", "a/b/c/d/e/package.json",
                             "a/b/c/d/e/app/page.tsx", "lib/app/page.tsx"}) {
        write_text(root / file);
    }
    // A package inside app is another project, not a part of app's routes.
    write_text(root / "app" / "page.tsx");
    // widget/page.tsx gives no /widget item under app, and none of its own either: it lies
    // directly in the new project folder, not in an app folder within it.
    write_text(root / "app" / "widget" / "package.json");
    write_text(root / "app" / "widget" / "page.tsx");
    // The root is searched although it has no package.json, but lib, which has none either, is
    // not, so lib/app/page.tsx yields nothing. Package.JSON counts despite its case. Each route
    // starts at its own project's app folder, which is why all three are "/".
    EXPECT_EQ(scan_routes(root.path()), (std::vector<std::string>{
                                            "a/b/c/d/app/page.tsx => page: / [nextjs]",
                                            "app/page.tsx => page: / [nextjs]",
                                            "packages/web/app/page.tsx => page: / [nextjs]",
                                        }));
}

TEST(ScanFrameworkEntryPoints, SkipsIgnoredArtefactAndLinkedPaths) {
    const kestrune::testing::TempFolder root("scanroutes");
    const kestrune::testing::TempFolder outside("scanroutesout");
    write_text(outside / "page.tsx");
    write_text(outside / "app" / "page.tsx");
    write_text(root / "app" / "page.tsx");
    write_text(root / "app" / "node_modules" / "page.tsx");
    write_text(root / "app" / "drafts" / "page.tsx");
    // Were the name not ignored, this package would be a project folder two levels down and its
    // app/page.tsx would add another "page: /" item.
    write_text(root / "node_modules" / "pkg" / "package.json");
    write_text(root / "node_modules" / "pkg" / "app" / "page.tsx");
    // Followed, this link would add a /linked page and the next one a layout item for "/". Both
    // lead to real files, so it is being a link that keeps them out, not a dangling target.
    fs::create_directory_symlink(outside.path(), root / "app" / "linked");
    fs::create_symlink(outside / "page.tsx", root / "app" / "layout.tsx");
    fs::create_directory_symlink(outside.path(), root / "site");
    // The two lists work differently: node_modules is a bare name that applies both at the root
    // and inside app, whereas app/drafts/ is a path from the root, given here with a trailing
    // slash.
    EXPECT_EQ(scan_routes(root.path(), {"node_modules"}, {"app/drafts/"}),
              (std::vector<std::string>{"app/page.tsx => page: / [nextjs]"}));
}

TEST(ScanFrameworkEntryPoints, ItemShapeAndStageEvent) {
    const kestrune::testing::TempFolder root("scanroutes");
    write_text(root / "app" / "blog" / "[slug]" / "page.tsx");
    // The capture is set up before the stage runs, so that the record logged at its end can be
    // found below.
    const logging::Capture capture;
    std::vector<ScanItem> items;
    ASSERT_TRUE(scan_framework_entry_points(root.path(), {}, {}, items).has_value());
    ASSERT_EQ(items.size(), 1u);
    // The content is compared as text, so key order (file, framework, kind, route) and the lack of
    // spaces are part of what is checked. The two raw literals join into one string.
    EXPECT_EQ(items[0], (ScanItem{"route", "app/blog/[slug]/page.tsx", "page: /blog/[slug]",
                                  R"({"file":"app/blog/[slug]/page.tsx","framework":"nextjs","kind":"page",)"
                                  R"("route":"/blog/[slug]"})",
                                  1.0}));
    const auto records = capture.find("scan stage complete");
    ASSERT_EQ(records.size(), 1u);
    // The target is a fixed text that does not follow the C++ namespaces, so moving or renaming
    // the stage must leave it as it is.
    EXPECT_EQ(records[0].target, "kestrune_lib::services::project_scanner::stages_extended::routes");
    const auto* stage = logging::find_field(records[0], "stage");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(std::get<std::string>(*stage), "framework_entry_points");
}

TEST(RouteForFile, JoinsTheFoldersBetweenRouteFolderAndFile) {
    // The paths are only joined and compared here, with no files created for them. A file directly
    // in the route folder gives "/", not an empty string, and brackets, parentheses and @ are
    // kept.
    const fs::path app = "/p/app";
    EXPECT_EQ(route_for_file(app, app / "page.tsx"), "/");
    EXPECT_EQ(route_for_file(app, app / "blog" / "[slug]" / "page.tsx"), "/blog/[slug]");
    EXPECT_EQ(route_for_file(app, app / "(group)" / "@slot" / "[[...all]]" / "page.tsx"), "/(group)/@slot/[[...all]]");
}

}  // namespace
}  // namespace kestrune::services::scan::route_stage_test
