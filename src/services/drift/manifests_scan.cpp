/*
 * Filters a path list down to the dependency manifests and ranks them by depth, so that the cap
 * drops the deepest ones first.
 */
#include "services/drift/manifests_scan.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "services/drift/tech_stack_parsers.hpp"

namespace kestrune::services::drift {
namespace {

std::size_t separator_count(std::string_view path) {
    return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; }));
}

}  // namespace

std::vector<std::string> discover_dependency_manifests(const std::vector<std::string>& paths) {
    // Pointers into `paths` spare copying strings during the sort; they stay valid because `paths`
    // is not changed before the copies are made below.
    std::vector<std::pair<std::size_t, const std::string*>> found;  // separators, path
    for (const std::string& path : paths) {
        if (is_dependency_manifest(path)) found.emplace_back(separator_count(path), &path);
    }
    // Byte order: std::string compares its characters as unsigned char.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return *a.second < *b.second;
    });
    // The cut has to follow the sort: of 130 manifests found, the 30 ranked last go, whatever
    // order the walk gave.
    if (found.size() > kMaxDependencyManifests) found.resize(kMaxDependencyManifests);
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& [separators, path] : found) out.push_back(*path);
    return out;
}

}  // namespace kestrune::services::drift
