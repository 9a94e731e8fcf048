// The one path rule that looks at the disk: whether a reported path names a regular file of the
// project. Kept apart so the pure rules do not pull in the file-system layers.
#include <sys/stat.h>

#include "platform/confined_fs.hpp"
#include "services/hooks/agent_paths.hpp"
#include "services/receipt/path_rules.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

// The reported path itself, lexically normal and absolute: a link standing there is refused even
// when the root-relative answer would name its target.
bool reported_entry_is_link(std::string_view base, std::string_view path) {
    const std::string_view trimmed = util::text::trim_unicode(path);
    std::string joined(trimmed);
    if (!trimmed.starts_with('/')) {
        if (base.empty()) return false;
        joined = std::string(base);
        if (joined.back() != '/') joined += '/';
        joined += trimmed;
    }
    const auto normal = hooks::lexical_normalize(joined);
    if (!normal) return false;
    struct stat st {};
    return ::lstat(normal->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::optional<std::string> existing_file_in_root(std::string_view root, std::string_view base, std::string_view path) {
    const auto roots = hooks::project_root_paths(root);
    if (!roots) return std::nullopt;
    auto relative = hooks::repo_relative_path(*roots, base, path, false);
    if (!relative || reported_entry_is_link(base, path)) return std::nullopt;

    // Reached from the root descriptor without following any link on the way.
    auto dir = platform::ConfinedDir::open_root(roots->canonical);
    if (!dir) return std::nullopt;
    const std::size_t slash = relative->rfind('/');
    const std::string name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
    if (slash != std::string::npos) {
        auto parent = dir->open_dir(relative->substr(0, slash));
        if (!parent) return std::nullopt;
        dir = std::move(parent);
    }
    const auto entry = dir->stat_entry(name);
    if (!entry || !*entry || !S_ISREG((*entry)->st_mode)) return std::nullopt;
    return relative;
}

}  // namespace kestrune::services::receipt
