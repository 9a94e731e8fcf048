// The framework route stage: one "route" item per route file of the Next.js-style and SvelteKit
// route folders of every web project in the tree. Built from names and paths only; no file is read.
#include "services/scan/route_stage.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "logging/log.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/scan/scan_paths.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRoutesLogTarget = "kestrune_lib::services::project_scanner::stages_extended::routes";

struct RouteFileName {
    std::string_view name;
    std::string_view kind;
};

// Next.js route files, matched exactly (`Page.tsx`, `template.tsx` and `error.js` are no routes).
constexpr std::array<RouteFileName, 17> kNextRouteFiles{{
    {"page.ts", "page"},         {"page.js", "page"},         {"page.tsx", "page"},
    {"page.jsx", "page"},        {"layout.ts", "layout"},     {"layout.js", "layout"},
    {"layout.tsx", "layout"},    {"layout.jsx", "layout"},    {"route.ts", "api"},
    {"route.js", "api"},         {"route.tsx", "api"},        {"error.ts", "boundary"},
    {"error.tsx", "boundary"},   {"loading.ts", "boundary"},  {"loading.tsx", "boundary"},
    {"not-found.ts", "boundary"}, {"not-found.tsx", "boundary"},
}};

// SvelteKit route files, matched by the start of the name ("+page.server.ts" is a page too).
constexpr std::array<RouteFileName, 3> kSvelteKitRoutePrefixes{{
    {"+page", "page"},
    {"+layout", "layout"},
    {"+server", "api"},
}};

std::optional<std::string_view> next_route_kind(std::string_view name) {
    for (const auto& file : kNextRouteFiles) {
        if (name == file.name) return file.kind;
    }
    return std::nullopt;
}

// "+page.svelte" and "+page.server.ts" both give "page", "+server.ts" gives "api" and
// "page.svelte" gives nothing. No prefix is the start of another, so the order of the table does
// not matter.
std::optional<std::string_view> sveltekit_route_kind(std::string_view name) {
    for (const auto& file : kSvelteKitRoutePrefixes) {
        if (name.starts_with(file.name)) return file.kind;
    }
    return std::nullopt;
}

using RouteKindOf = std::optional<std::string_view> (*)(std::string_view);

// Pairs the framework name written into an item with the function that classifies its file names,
// so `walk_routes` serves both frameworks. `kind_of` gets the bare file name and returns none for
// a file that is no route.
struct RouteFramework {
    std::string_view name;
    RouteKindOf kind_of;
};

constexpr RouteFramework kNext{"nextjs", next_route_kind};
constexpr RouteFramework kSvelteKit{"sveltekit", sveltekit_route_kind};

// Two bases are in play: the source path is relative to the scan root, the route to the route
// folder. With root "/p" and route folder "/p/web/app", the file "/p/web/app/blog/page.tsx" gets
// the source path "web/app/blog/page.tsx", the route "/blog" and the title "page: /blog".
ScanItem route_item(const fs::path& root, const fs::path& routes_dir, const fs::path& file, std::string_view framework,
                    std::string_view kind) {
    const std::string relative = relative_scan_path(root, file);
    const std::string route = route_for_file(routes_dir, file);
    nlohmann::json content = nlohmann::json::object();
    content["file"] = relative;
    content["framework"] = framework;
    content["kind"] = kind;
    content["route"] = route;
    return ScanItem{
        .category = "route",
        .source_path = relative,
        .title = std::string(kind) + ": " + route,
        .content = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .confidence = 1.0,
    };
}

// Goes depth first, in listing order. `dir` moves down with each call while `routes_dir` stays
// where the walk began, since routes are measured from it. Items are appended, so one vector can
// collect several walks.
void walk_routes(const RouteFramework& framework, const fs::path& root, const fs::path& routes_dir,
                 const fs::path& dir, const IgnoredNames& ignored, std::vector<ScanItem>& routes, int depth) {
    if (depth > kRouteWalkMaxDepth) return;
    const std::vector<DirEntry> listing = list_dir_entries(dir);
    // A nested project's routes are its own; its project-folder step reaches them.
    if (depth > 0 && has_package_json_file(listing)) return;
    for (const DirEntry& entry : listing) {
        // The path is tested from the scan root, not from the route folder, so an ignored name
        // anywhere above the entry drops it too. The callers can therefore hand over a route
        // folder without testing it first.
        if (is_ignored_scan_path(relative_scan_path(root, entry.path), ignored)) continue;
        if (entry.is_dir()) {
            walk_routes(framework, root, routes_dir, entry.path, ignored, routes, depth + 1);
        } else if (const auto kind = framework.kind_of(entry.name)) {
            routes.push_back(route_item(root, routes_dir, entry.path, framework.name, *kind));
        }
    }
}

// Where case matters on disk, "src/app" and "Src/App" can exist side by side; each is then walked
// as a route folder of its own. Depth starts at 0, so a package.json directly in the route folder
// does not stop the walk.
void walk_resolved(const RouteFramework& framework, const fs::path& root, const fs::path& project,
                   std::span<const std::string> components, const IgnoredNames& ignored,
                   std::vector<ScanItem>& routes) {
    for (const fs::path& folder : resolve_relative_ci(project, components, WantedKind::Folders)) {
        walk_routes(framework, root, folder, folder, ignored, routes, 0);
    }
}

}  // namespace

void walk_next_app_routes(const fs::path& root, const fs::path& routes_dir, const fs::path& dir,
                          const IgnoredNames& ignored, std::vector<ScanItem>& routes, int depth) {
    walk_routes(kNext, root, routes_dir, dir, ignored, routes, depth);
}

// "(shop)/[id]/page.tsx" below the route folder gives "/(shop)/[id]"; "page.tsx" has no slash and
// gives "/".
std::string route_for_file(const fs::path& routes_dir, const fs::path& file) {
    const std::string relative = relative_scan_path(routes_dir, file);
    const auto last_slash = relative.rfind('/');
    if (last_slash == std::string::npos) return "/";
    return "/" + relative.substr(0, last_slash);
}

bool has_package_json_file(std::span<const DirEntry> listing) {
    for (const DirEntry& entry : listing) {
        if (equals_ascii_ci(entry.name, "package.json") && entry.is_file()) {
            return true;
        }
    }
    return false;
}

// A project folder's route folders are walked first, then the search goes on into the subfolders
// that are not ignored, those route folders included. That is how a project inside one is reached:
// `walk_routes` stops at "app/widget" when it holds a package.json, and this search comes to it at
// depth 2.
void find_framework_route_roots(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored,
                                std::vector<ScanItem>& routes, int depth) {
    if (depth > kRouteRootMaxDepth) return;
    const std::vector<DirEntry> listing = list_dir_entries(dir);
    if (dir == root || has_package_json_file(listing)) {
        for (const DirEntry& entry : listing) {
            if ((equals_ascii_ci(entry.name, "app") || equals_ascii_ci(entry.name, "pages")) &&
                entry.is_dir()) {
                walk_next_app_routes(root, entry.path, entry.path, ignored, routes, 0);
            }
        }
        static const std::array<std::string, 2> kSrcApp{"src", "app"};
        static const std::array<std::string, 2> kSrcPages{"src", "pages"};
        static const std::array<std::string, 2> kSrcRoutes{"src", "routes"};
        walk_resolved(kNext, root, dir, kSrcApp, ignored, routes);
        walk_resolved(kNext, root, dir, kSrcPages, ignored, routes);
        walk_resolved(kSvelteKit, root, dir, kSrcRoutes, ignored, routes);
    }
    for (const DirEntry& entry : listing) {
        if (!entry.is_dir()) continue;
        if (is_ignored_scan_path(relative_scan_path(root, entry.path), ignored)) continue;
        find_framework_route_roots(root, entry.path, ignored, routes, depth + 1);
    }
}

// Collects into a list of its own first, so the agent artefact filter touches only this stage's
// items and not what `items` already held. The source path is tested before the item is moved out.
// Finding no routes is a success too.
Result<void> scan_framework_entry_points(const fs::path& root, const IgnoredNames& ignored, ArtifactPatterns extra,
                                         std::vector<ScanItem>& items) {
    std::vector<ScanItem> routes;
    find_framework_route_roots(root, root, ignored, routes, 0);
    for (ScanItem& route : routes) {
        if (monitor::is_agent_artifact_path(route.source_path, extra)) continue;
        items.push_back(std::move(route));
    }
    logging::info(kRoutesLogTarget, "scan stage complete", {{"stage", "framework_entry_points"}});
    return {};
}

}  // namespace kestrune::services::scan
