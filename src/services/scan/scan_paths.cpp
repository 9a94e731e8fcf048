/*
 * Decides which paths a scan leaves out, and finds the nested checkouts whose names feed that
 * decision. `collect_vendored_checkouts` walks the tree and gathers bare folder names; a set built
 * from them is later passed to `is_ignored_scan_path`, which compares it with each segment of a
 * relative path. A gathered name is therefore skipped wherever it appears, not just where its
 * checkout lies.
 */
#include "services/scan/scan_paths.hpp"

#include <optional>
#include <system_error>

#include "services/monitor/ignore_set.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTargetPrefix = "target-";
constexpr std::string_view kBuildInfoExtension = "tsbuildinfo";
// Checkouts are looked for this many folders below the root (the root being 0).
constexpr int kMaxCheckoutDepth = 4;

// "target-arm" is skipped even when the set does not list it. Both tests respect case.
bool segment_is_skipped(std::string_view segment, const std::set<std::string>& skipped) {
    if (segment.size() >= kTargetPrefix.size() && segment.starts_with(kTargetPrefix)) return true;
    return skipped.contains(std::string(segment));
}

bool is_build_info(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    return util::text::to_lower_ascii(path.substr(dot + 1)) == kBuildInfoExtension;
}

// An entry's own kind, without following a link; none when it cannot be read.
std::optional<fs::file_type> own_type(const fs::directory_entry& entry) {
    std::error_code error;
    const auto status = entry.symlink_status(error);
    if (error) return std::nullopt;
    return status.type();
}

// An entry of any kind counts, a link included; an error counts as no entry.
bool holds_git_entry(const fs::path& dir) {
    std::error_code error;
    return fs::symlink_status(dir / ".git", error).type() != fs::file_type::not_found && !error;
}

// Folders that hold other people's code; compared exactly (two of them hold a space).
const std::set<std::string>& vendor_code_dir_names() {
    static const std::set<std::string> names = {
        "deps",         "vendor",       "vendored",     "external",     "externals",    "fixtures",
        "submodules",   "test repos",   "test_repos",   "test-repos",   "third_party",  "third-party",
        "dependencies", "github repos", "github_repos", "github-repos", "sample-repos", "sample_repos",
    };
    return names;
}

}  // namespace

// "web/target-x/a.ts" is cut into "web", "target-x" and "a.ts" and stops at the second. The last
// segment is tested like the others, so a file name can match the set too. Paths must use '/' as
// their separator.
bool is_ignored_scan_path(std::string_view relative_path, const std::set<std::string>& skipped) {
    for (std::size_t start = 0;;) {
        const auto slash = relative_path.find('/', start);
        const auto segment = relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment_is_skipped(segment, skipped)) return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return is_build_info(relative_path);
}

// Only a direct child of a vendor folder is gathered: "vendor/foo" with a ".git" entry adds "foo",
// while "vendor/x/foo" adds nothing, because "x" is no vendor folder name. Names are added to
// those already in `names`.
void collect_vendored_checkouts(const fs::path& root, const fs::path& dir, std::set<std::string>& names, int depth) {
    if (depth > kMaxCheckoutDepth) return;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return;
    const bool in_vendor_folder = vendor_code_dir_names().contains(dir.filename().string());
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const auto type = own_type(*it);
        if (!type || *type != fs::file_type::directory) continue;
        const fs::path& child = it->path();
        std::string name = child.filename().string();
        if (name == ".git" && dir == root) continue;
        // A checkout is not entered, whether or not its name is gathered.
        if (holds_git_entry(child)) {
            if (in_vendor_folder) names.insert(std::move(name));
            continue;
        }
        if (monitor::default_ignored_dirs().contains(name)) continue;
        collect_vendored_checkouts(root, child, names, depth + 1);
    }
}

}  // namespace kestrune::services::scan
