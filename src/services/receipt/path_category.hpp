// Sorts a changed file into the categories whose change weighs more than an ordinary source edit
// (lockfile, manifest, ci, migration, container, config). The first matching rule decides, so a
// package.json under .github/ is a manifest and pnpm-lock.yaml a lockfile, not config.
#pragma once

#include <optional>
#include <string_view>

namespace kestrune::services::receipt {

enum class PathCategory { Config, Migration, Ci, Container, Manifest, Lockfile };

// "config", "migration", "ci", "container", "manifest", "lockfile".
std::string_view path_category_text(PathCategory category);

// The category of a repository-relative path (backslashes read as slashes, compared lower-cased);
// none for any other file.
std::optional<PathCategory> path_category(std::string_view path);

}  // namespace kestrune::services::receipt
