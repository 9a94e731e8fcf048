// The framework route stage's parts: finding the project folders of web projects and walking their
// file-system route folders (Next.js-style "app" and "pages", SvelteKit "src/routes").
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "services/scan/scan_files.hpp"
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

// Deepest folder searched for project folders, and deepest level of a route walk.
inline constexpr int kRouteRootMaxDepth = 4;
inline constexpr int kRouteWalkMaxDepth = 10;

// Walks `dir` (at `depth`, the root being 0) for project folders (the root and any folder holding
// a package.json) and walks their route folders into `routes`.
void find_framework_route_roots(const std::filesystem::path& root, const std::filesystem::path& dir,
                                const IgnoredNames& ignored, std::vector<ScanItem>& routes, int depth);

// Walk one route folder (`routes_dir`, entered with `dir` = `routes_dir` and depth 0), appending a
// "route" item per route file. Folders below the route folder that hold a package.json belong to
// another project and are left alone.
void walk_next_app_routes(const std::filesystem::path& root, const std::filesystem::path& routes_dir,
                          const std::filesystem::path& dir, const IgnoredNames& ignored,
                          std::vector<ScanItem>& routes, int depth);

// The route a file serves: "/" and the folders between the route folder and the file, unchanged
// (groups, dynamic segments and all); "/" for a file directly in the route folder.
std::string route_for_file(const std::filesystem::path& routes_dir, const std::filesystem::path& file);

// Whether a listing holds a regular file named package.json (ASCII case-insensitive).
bool has_package_json_file(std::span<const DirEntry> listing);

}  // namespace kestrune::services::scan
