/*
 * Looks up the manifest's row in a fixed table and returns the first lock file of that row found
 * in a folder listing that the caller has already read.
 */
#include "services/scan/lockfiles.hpp"

#include <algorithm>
#include <array>

namespace kestrune::services::scan {

namespace {

struct LockRow {
    std::string_view manifest;
    std::array<std::string_view, 4> locks;  // in the order tried; unused places are empty
};

constexpr auto kLockRows = std::to_array<LockRow>({
    {"package.json", {"package-lock.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb"}},
    {"Cargo.toml", {"Cargo.lock"}},
    {"pyproject.toml", {"poetry.lock", "uv.lock", "pdm.lock", "Pipfile.lock"}},
    {"Gemfile", {"Gemfile.lock"}},
    {"composer.json", {"composer.lock"}},
    {"go.mod", {"go.sum"}},
    {"mix.exs", {"mix.lock"}},
    {"pubspec.yaml", {"pubspec.lock"}},
});

}  // namespace

std::optional<std::string> find_lockfile(std::span<const DirEntry> entries, std::string_view manifest_name) {
    const auto row = std::find_if(kLockRows.begin(), kLockRows.end(),
                                  [&](const LockRow& r) { return equals_ascii_ci(r.manifest, manifest_name); });
    if (row == kLockRows.end()) return std::nullopt;
    // The row's order is the outer loop, so the listing's order has no say: with "yarn.lock"
    // listed before "package-lock.json", the latter still wins.
    for (std::string_view lock : row->locks) {
        // The first empty place ends the row, so a row's names must be filled from the front
        // without gaps.
        if (lock.empty()) break;
        for (const DirEntry& entry : entries) {
            if (equals_ascii_ci(entry.name, lock) && entry.is_file()) return entry.name;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::services::scan
