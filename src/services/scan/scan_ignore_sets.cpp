/*
 * Builds the two skip sets from three sources: the built-in names, the nested checkouts found by
 * walking the root, and the root's ".gitignore". The text is read with a size bound, reduced to
 * plain names and added to the full set only. Failure to read it just means no names from that
 * source.
 */
#include "services/scan/scan_ignore_sets.hpp"

#include <system_error>

#include "platform/confined_fs.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/scan/scan_paths.hpp"
#include "util/text.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

std::string root_gitignore_text(const fs::path& root) {
    std::error_code error;
    const fs::path canonical = fs::canonical(root, error);
    if (error) return {};
    const auto dir = platform::ConfinedDir::open_root(canonical);
    if (!dir) return {};
    // Bounded as the watcher's ignore reader is; a line cut at the bound names no folder anyone meant.
    auto text = dir->read_file_prefix(".gitignore", monitor::kMaxIgnoreFileBytes);
    if (!text || !*text) return {};
    std::string kept = std::move(**text);
    // A read that fills the bound may have stopped inside a line, so everything after the last
    // newline goes, or the whole text if it has none. This comes before the UTF-8 check, as a
    // character split at the bound would otherwise reject the entire file.
    if (kept.size() == monitor::kMaxIgnoreFileBytes) kept.resize(kept.rfind('\n') == std::string::npos ? 0 : kept.rfind('\n') + 1);
    if (!util::text::is_valid_utf8(kept)) return {};
    return kept;
}

}  // namespace

std::set<std::string> gitignore_folder_names(std::string_view text) {
    std::set<std::string> names;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = util::text::trim_unicode(line);
        if (line.empty() || line.starts_with('#') || line.starts_with('!')) continue;
        while (line.starts_with('/')) line.remove_prefix(1);
        while (line.ends_with('/')) line.remove_suffix(1);
        if (line.empty() || line.find('*') != std::string_view::npos) continue;
        names.emplace(line);
    }
    return names;
}

ScanIgnoreSets build_scan_ignore_sets(const fs::path& root) {
    const std::set<std::string> ignored_by_git = gitignore_folder_names(root_gitignore_text(root));
    std::set<std::string> checkouts;
    collect_vendored_checkouts(root, root, checkouts, 0);
    ScanIgnoreSets sets{.full = monitor::skipped_dir_names(checkouts), .documents = {}};
    // The copy must be taken before the next line adds the git names, or the documents set would
    // hold them too.
    sets.documents = sets.full;
    sets.full.insert(ignored_by_git.begin(), ignored_by_git.end());
    return sets;
}

}  // namespace kestrune::services::scan
