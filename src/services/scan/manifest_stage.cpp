// The manifests stage: one "tech_stack" item per package manifest. A package.json item records the
// package's dependencies grouped by kind, its framework profile and lock file; any other manifest
// (Cargo.toml, go.mod, …) records its language and lock file without being read.
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/confined_fs.hpp"
#include "services/scan/dependency_categories.hpp"
#include "services/scan/framework_profile.hpp"
#include "services/scan/lockfiles.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/scan/scan_stages.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Counted from the depth the caller passes: starting at 0, manifests up to eight folders down are
// recorded.
constexpr int kMaxManifestDepth = 8;
constexpr std::string_view kPackageManifest = "package.json";
constexpr std::string_view kNodeTitle = "Node.js — ";

// Invalid UTF-8 inside a string is written as the replacement character; the library's default
// handler would throw instead and end the scan.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The whole manifest as UTF-8 text, read beneath the root without following a link.
std::optional<std::string> read_whole_manifest(const fs::path& root, const fs::path& path) {
    const std::string relative = relative_scan_path(root, path);
    // Only a path relative to the root can be opened beneath it, so an empty or absolute one is
    // refused before the root is opened.
    if (relative.empty() || fs::path(relative).is_absolute()) return std::nullopt;
    const auto dir = platform::ConfinedDir::open_root(root);
    if (!dir) return std::nullopt;
    // The largest possible limit asks for the whole file, because a manifest cut short would not
    // parse.
    auto bytes = dir->read_file_prefix(relative, std::numeric_limits<std::size_t>::max());
    // Both layers of the result must hold a value before the bytes are looked at. Text that is not
    // UTF-8 counts as unreadable.
    if (!bytes || !*bytes || !util::text::is_valid_utf8(**bytes)) return std::nullopt;
    return std::move(**bytes);
}

// The manifest's top-level member, `{}` when it is absent (or the manifest is not an object).
json member_or_empty(const json& manifest, const char* key) {
    if (manifest.is_object()) {
        if (const auto found = manifest.find(key); found != manifest.end()) return *found;
    }
    return json::object();
}

// Dependency names of both groups, by category, each group sorted and without repeats.
json classify_dependencies(const json& dependencies, const json& dev_dependencies) {
    // The map and the sets do the sorting and drop repeats: a name listed under both dependencies
    // and devDependencies appears once in its category.
    std::map<std::string, std::set<std::string>> groups;
    for (const json* members : {&dependencies, &dev_dependencies}) {
        // Iterating an array would hand out its indexes "0", "1" as if they were package names.
        if (!members->is_object()) continue;
        for (const auto& [name, version] : members->items()) {
            // A name without a category is left out of the groups, but it still stands in the
            // item's full dependency lists.
            if (const auto category = dependency_category(name)) groups[std::string(*category)].insert(name);
        }
    }
    json classified = json::object();
    for (const auto& [category, names] : groups) classified[category] = names;
    return classified;
}

// Adds one item, or none when the file cannot be read or parsed; neither case is reported. A
// manifest that parses to something other than an object still gives an item, with an empty name
// and empty groups.
void push_package_item(const fs::path& root, const fs::path& dir, const DirEntry& entry,
                       std::span<const DirEntry> listing, std::vector<ScanItem>& items) {
    const auto text = read_whole_manifest(root, entry.path);
    if (!text) return;
    // A member written twice keeps its later value.
    auto parsed = util::json::parse(*text, {.last_duplicate_wins = true});
    if (!parsed) return;
    const json& manifest = *parsed;

    const json name_member = member_or_empty(manifest, "name");
    // A "name" of another type, such as a number, is treated as absent; the title is then the bare
    // prefix.
    const std::string name = name_member.is_string() ? name_member.get<std::string>() : std::string();
    json dependencies = member_or_empty(manifest, "dependencies");
    json dev_dependencies = member_or_empty(manifest, "devDependencies");
    json scripts = member_or_empty(manifest, "scripts");

    json content = json::object();
    // The classification and the profile read the dependency values, so both must be made before
    // those values are moved into the content below.
    content["classified"] = classify_dependencies(dependencies, dev_dependencies);
    content["framework_profile"] = detect_framework_profile(dependencies, dev_dependencies, dir);
    const auto lockfile = find_lockfile(listing, kPackageManifest);
    // Written as null rather than left out, so the member is present in each item.
    content["lockfile"] = lockfile ? json(*lockfile) : json(nullptr);
    content["name"] = name;
    content["dependencies"] = std::move(dependencies);
    content["devDependencies"] = std::move(dev_dependencies);
    content["scripts"] = std::move(scripts);

    const std::string source = relative_scan_path(root, entry.path);
    items.push_back({"tech_stack", source, std::string(kNodeTitle) + name, dump_compact(content), 1.0});
}

// Works from the file's name and the folder listing alone, so a damaged manifest of this kind
// still gives an item.
void push_other_manifest_item(const fs::path& root, const DirEntry& entry, std::string_view language,
                              std::span<const DirEntry> listing, std::vector<ScanItem>& items) {
    json content = json::object();
    content["language"] = std::string(language);
    const auto lockfile = find_lockfile(listing, entry.name);
    content["lockfile"] = lockfile ? json(*lockfile) : json(nullptr);
    const std::string source = relative_scan_path(root, entry.path);
    items.push_back({"tech_stack", source, std::string(language) + " project", dump_compact(content), 1.0});
}

}  // namespace

// Takes the manifests of a folder in a first pass and enters its subfolders in a second, so a
// folder's own items come before those of the folders below it. One listing serves both passes and
// the lock file lookup, which needs all the names beside the manifest.
void scan_manifests(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                    std::vector<ScanItem>& items, int depth) {
    if (depth > kMaxManifestDepth) return;
    const std::vector<DirEntry> entries = list_dir_entries(dir);
    // Manifest files themselves are not tested against the ignored names or artefacts; only the
    // folders walked into are.
    for (const DirEntry& entry : entries) {
        if (equals_ascii_ci(entry.name, kPackageManifest)) {
            // A folder named "package.json" gives no item here, but the second pass can still walk
            // into it.
            if (entry.is_file()) push_package_item(root, dir, entry, entries, items);
            continue;
        }
        const auto language = language_of_marker(entry.name);
        if (language && entry.is_file()) push_other_manifest_item(root, entry, *language, entries, items);
    }
    for (const DirEntry& entry : entries) {
        if (!entry.is_dir()) continue;
        const std::string relative = relative_scan_path(root, entry.path);
        // Tested on the path from the root, and before recursing, so nothing beneath a skipped
        // folder is listed.
        if (is_skipped_scan_path(relative, ignored, extra)) continue;
        scan_manifests(root, entry.path, ignored, extra, items, depth + 1);
    }
}

}  // namespace kestrune::services::scan
