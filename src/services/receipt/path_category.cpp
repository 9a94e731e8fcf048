/*
 * Assigns a changed path to a category by running an ordered chain of tests on its folded key and
 * on the last component of that key. The order matters because the tests overlap:
 * db/migrations/docker-compose.yml would pass the migration, container and config tests and comes
 * out as Migration. A path that passes none gives nullopt.
 */
#include "services/receipt/path_category.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "services/receipt/path_rules.hpp"

namespace kestrune::services::receipt {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_yaml(std::string_view name) { return ends_with(name, ".yml") || ends_with(name, ".yaml"); }

// Names are looked up after lower-casing, so the entries here and in the two lists below must be
// lower case to match. package-lock.json and pnpm-lock.yaml depend on this list, since the ".lock"
// suffix test does not catch them.
constexpr std::array<std::string_view, 5> kLockfileNames = {"cargo.lock", "package-lock.json", "pnpm-lock.yaml",
                                                            "poetry.lock", "uv.lock"};
constexpr std::array<std::string_view, 4> kManifestNames = {"cargo.toml", "package.json", "pyproject.toml",
                                                            "requirements.txt"};
constexpr std::array<std::string_view, 6> kCiNames = {"ci.yml",      "ci.yaml",
                                                      ".gitlab-ci.yml", ".travis.yml",
                                                      "bitbucket-pipelines.yml", "azure-pipelines.yml"};

}  // namespace

std::string_view path_category_text(PathCategory category) {
    switch (category) {
        case PathCategory::Config: return "config";
        case PathCategory::Migration: return "migration";
        case PathCategory::Ci: return "ci";
        case PathCategory::Container: return "container";
        case PathCategory::Manifest: return "manifest";
        case PathCategory::Lockfile: return "lockfile";
    }
    // Reached just by a value outside the six enumerators. A new enumerator without its own case
    // would read as "config".
    return "config";
}

std::optional<PathCategory> path_category(std::string_view raw_path) {
    const std::string path = path_key(raw_path);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(slash + 1);

    // The first rule that holds decides.
    if (is_one_of(name, kLockfileNames) || ends_with(name, ".lock")) return PathCategory::Lockfile;
    if (is_one_of(name, kManifestNames)) return PathCategory::Manifest;
    // The prefix test finds the folder at the root and the search finds it deeper down:
    // tools/.github/x.txt is Ci, my.github/x.txt is not.
    if (starts_with(path, ".github/") || path.find("/.github/") != std::string::npos || is_one_of(name, kCiNames)) {
        return PathCategory::Ci;
    }
    // Searches the whole path, file name included, so docs/migration-notes.md is a Migration as
    // well.
    if (path.find("migration") != std::string::npos) return PathCategory::Migration;
    if (starts_with(name, "dockerfile") || (is_yaml(name) && starts_with(name, "docker-compose"))) {
        return PathCategory::Container;
    }
    if (is_yaml(name)) return PathCategory::Config;
    return std::nullopt;
}

}  // namespace kestrune::services::receipt
