// The entry-point stage ("structure"): source files where a program or package starts, each with
// the start of its text (scrubbed with every item as the scan ends).
#include "services/scan/entry_points.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::project_scanner::stages";
constexpr int kMaxEntryPointDepth = 8;
constexpr std::size_t kEntryPointPreviewChars = 2000;
constexpr double kEntryPointConfidence = 1.0;

// Written without the dot and compared exactly, as the stems are: "main.rs" qualifies, "Main.java"
// and "main.RS" do not.
constexpr std::array<std::string_view, 12> kSourceExtensions{"rs",  "ts",  "js",  "py",  "go",   "rb",
                                                             "ex",  "tsx", "jsx", "exs", "java", "dart"};
constexpr std::array<std::string_view, 3> kEntryStems{"main", "index", "app"};
// Tested in this order; the first one present decides.
constexpr std::array<std::string_view, 8> kManifestNames{"Cargo.toml", "package.json", "pyproject.toml",
                                                         "go.mod",     "Gemfile",      "pom.xml",
                                                         "mix.exs",    "pubspec.yaml"};
constexpr std::array<std::string_view, 4> kEntryFolders{"src", "bin", "lib", "cmd"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A regular file at the path, following a link: only its existence is asked, nothing is read.
bool holds_file(const fs::path& path) {
    // With the error_code overload, a path that is missing or cannot be queried gives false where
    // the other overload could throw.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The "preview" member may be absent, so readers of the item must not rely on it; "path" is always
// there.
std::string entry_point_content(const fs::path& root, const fs::path& path, const std::string& relative) {
    nlohmann::json content = nlohmann::json::object();
    content["path"] = relative;
    // A file that holds secrets by nature is never opened: its item names the path only.
    if (!redaction::is_sensitive_upload_path(relative)) {
        content["preview"] = file_preview(root, path, relative, kEntryPointPreviewChars);
    }
    return content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Carries the unchanging inputs through the recursion, so that walk() passes only the folder and
// the depth. It holds references and lives for a single statement in scan_structure.
struct EntryPointWalk {
    const fs::path& root;
    const IgnoredNames& ignored;
    ArtifactPatterns extra;
    std::vector<ScanItem>& items;

    void walk(const fs::path& dir, int depth) {
        if (depth > kMaxEntryPointDepth) return;
        for (const DirEntry& entry : list_dir_entries(dir)) {
            const std::string relative = relative_scan_path(root, entry.path);
            // Comes before the folder branch, so a skipped folder is not entered at all.
            if (is_skipped_scan_path(relative, ignored, extra)) continue;
            // For files the name is tested before the location, since the location test can query
            // the file system for up to eight manifests and the name test only compares strings.
            if (entry.is_dir()) {
                walk(entry.path, depth + 1);
            } else if (is_entry_point_name(entry.name) && is_entry_point_location(entry.path)) {
                logging::debug(kLogTarget, "file processed", {{"file_path", relative}});
                items.push_back({"entry_point", relative, entry.name, entry_point_content(root, entry.path, relative),
                                 kEntryPointConfidence});
            }
        }
    }
};

}  // namespace

bool is_entry_point_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".js" is refused.
    if (dot == std::string_view::npos || dot == 0) return false;
    // The split is at the last dot, so "index.test.ts" has the stem "index.test" and is no entry
    // point.
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = name.substr(dot + 1);
    if (!is_one_of(extension, kSourceExtensions)) return false;
    // "lib" counts only for Rust: "lib.rs" is accepted and "lib.py" is not.
    return is_one_of(stem, kEntryStems) || (stem == "lib" && extension == "rs");
}

// Accepts a file if its folder holds a manifest, if the folder has one of the entry names, or if
// the folder lies directly in "cmd". One of these is enough, and the manifest test runs first.
bool is_entry_point_location(const fs::path& file) {
    const fs::path folder = file.parent_path();
    // A bare file name has an empty parent, and the manifest paths built from it would be looked
    // up in the working directory.
    if (folder.empty()) return false;
    for (std::string_view manifest : kManifestNames) {
        if (holds_file(folder / manifest)) return true;
    }
    // The view refers to a temporary path that lives until the end of this condition, so it must
    // not be stored.
    if (is_one_of(std::string_view(folder.filename().native()), kEntryFolders)) return true;
    const fs::path parent = folder.parent_path();
    // For "cmd/server/main.go" the folder is "cmd/server" and its parent "cmd", so the file is
    // accepted. The parent of a root directory is that directory itself, which the first
    // comparison rules out.
    return parent != folder && parent.filename() == "cmd";
}

void scan_structure(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                    std::vector<ScanItem>& items, int depth) {
    EntryPointWalk{root, ignored, extra, items}.walk(dir, depth);
}

}  // namespace kestrune::services::scan
