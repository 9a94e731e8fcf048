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
    auto text = dir->read_file(".gitignore");
    if (!text || !*text || !util::text::is_valid_utf8(**text)) return {};
    return std::move(**text);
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
    sets.documents = sets.full;
    sets.full.insert(ignored_by_git.begin(), ignored_by_git.end());
    return sets;
}

}  // namespace kestrune::services::scan
