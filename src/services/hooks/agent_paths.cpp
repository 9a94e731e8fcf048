/*
 * Turns path text reported by an agent into a project-relative path or a working folder, or into
 * none. repo_relative_path trims and checks the text, joins it to `cwd`, normalises it without the
 * disk and requires it to lie under one form of the root before the file system is asked.
 * walk_from_root then tries a cheap descent and hands what it cannot settle to realpath, whose
 * answer is measured against the canonical root alone. No state is kept between calls, so an
 * answer describes the disk as it was during the call.
 */
#include "services/hooks/agent_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "util/text.hpp"

namespace kestrune::services::hooks {

namespace {

// U+0000 falls in the first range, so a text that passes cannot be cut short by a later c_str().
bool is_refused_code_point(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The non-empty pieces between '/'.
std::vector<std::string_view> components(std::string_view path) {
    // The pieces are views into `path`, whose text must outlive them. "/a//b/" gives "a" and "b":
    // an empty piece has end == start and is not pushed.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The part of `path` after the components of `root`, joined with '/'; none when `path` does not
// begin with them.
std::optional<std::string> strip_root(std::string_view root, std::string_view path) {
    // The root itself gives "", not none; only a path outside the root gives none.
    if (!path_starts_with_root(root, path)) return std::nullopt;
    const auto root_parts = components(root);
    const auto parts = components(path);
    std::string rest;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest += parts[i];
    }
    return rest;
}

bool is_directory(const std::string& path) {
    // stat follows links, so a link to a folder counts as a folder; a failing stat counts as no
    // folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The components of `path` after those of `root`, when `path` lies under it.
std::optional<std::vector<std::string_view>> components_below(std::string_view root, std::string_view path) {
    if (!path_starts_with_root(root, path)) return std::nullopt;
    auto parts = components(path);
    // The prefix test above guarantees at least as many parts as the root has, which keeps this
    // erase in range.
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(components(root).size()));
    return parts;
}

// `relative` holds an answer only with Resolved; the other two may leave it partly filled. Missing
// is returned only when the caller does not allow missing names.
enum class Walk { Resolved, Missing, Unsure };

// The project-relative form of a lexically normal path under the root, found by walking down from
// the canonical root one component at a time: one lstat per component instead of a realpath that
// walks the whole path again for each of them. `Unsure` (a link on the way, or an error other than
// a missing entry) leaves the answer to realpath.
Walk walk_from_root(const ProjectRootPaths& roots, std::string_view path, bool allow_missing, std::string& relative) {
    auto below = components_below(roots.canonical, path);
    if (!below) below = components_below(roots.lexical, path);
    if (!below) return Walk::Unsure;
    // The walk starts at the canonical root even when the path matched the lexical one, so links
    // inside the configured root are already resolved. With lexical "/home/p" and canonical
    // "/data/p", "/home/p/src" is looked up as "/data/p/src".
    std::string current = roots.canonical;
    relative.clear();
    for (std::size_t i = 0; i < below->size(); ++i) {
        const std::string_view name = (*below)[i];
        current += '/';
        current += name;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            // ENOTDIR counts as missing too: it is what "a.txt/b" gives when a.txt is a regular
            // file. Other errors, such as a denied search, do not show whether the entry exists.
            if (errno != ENOENT && errno != ENOTDIR) return Walk::Unsure;
            if (!allow_missing) return Walk::Missing;
            // The existing part is canonical (no link met on the way); the rest stays as reported.
            for (std::size_t j = i; j < below->size(); ++j) {
                if (!relative.empty()) relative += '/';
                relative += (*below)[j];
            }
            return Walk::Resolved;
        }
        // A link's own name says nothing of where it leads, possibly out of the root, so even a
        // link in last place goes to realpath.
        if (S_ISLNK(st.st_mode)) return Walk::Unsure;
        if (!relative.empty()) relative += '/';
        relative += name;
    }
    return Walk::Resolved;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // A folder of "/" already ends in the separator; adding another would give "//name".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

bool has_refused_char(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const util::text::Decoded d = util::text::decode_at(text, pos);
        if (!d.valid || is_refused_code_point(d.value)) return true;
        pos += d.length;
    }
    return false;
}

bool starts_with_double_separator(std::string_view text) { return text.size() >= 2 && text[0] == '/' && text[1] == '/'; }

std::optional<std::string> lexical_normalize(std::string_view path) {
    const bool absolute = is_absolute(path);
    std::vector<std::string_view> names;
    for (std::string_view part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // "/.." is refused here, where POSIX would stay at "/".
            if (names.empty()) return std::nullopt;
            names.pop_back();
            // Tested right after the removal, so "a/../b" is refused as well as "a/..", although a
            // name follows. The absolute "/a/.." gives "/".
            if (!absolute && names.empty()) return std::nullopt;
            continue;
        }
        names.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += '/';
        out += names[i];
    }
    return out;
}

// Only as many components of `path` are read as the root has, so "/srv/app/../x" matches
// "/srv/app". Callers must normalise `path` first.
bool path_starts_with_root(std::string_view root, std::string_view path) {
    if (!is_absolute(root) || !is_absolute(path)) return false;
    // Two cursors over the components, without building either list: this runs for every word of
    // a shell command.
    auto next = [](std::string_view& rest) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end);
        return part;
    };
    for (;;) {
        const std::string_view want = next(root);
        // Tested before `path` is advanced, so a root of "/" matches every absolute path. A path
        // that runs out first yields an empty part, which differs from `want`: "/srv" is not under
        // "/srv/app", nor is "/srv/application".
        if (want.empty()) return true;
        if (want == "." || want == ".." || next(path) != want) return false;
    }
}

bool path_under_project_root(const ProjectRootPaths& roots, std::string_view path) {
    return path_starts_with_root(roots.canonical, path) || path_starts_with_root(roots.lexical, path);
}

std::optional<std::string> canonicalize(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // With a null buffer realpath allocates the result by malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> canonicalize_allowing_missing(const ProjectRootPaths& roots, std::string_view path) {
    if (auto whole = canonicalize(std::string(path))) return whole;
    std::vector<std::string_view> missing;  // nearest to the leaf first
    std::string_view current = path;
    for (;;) {
        const std::size_t slash = current.rfind('/');
        if (slash == std::string_view::npos || slash + 1 == current.size()) return std::nullopt;
        missing.push_back(current.substr(slash + 1));
        const std::string_view parent = slash == 0 ? std::string_view("/") : current.substr(0, slash);
        // The parent is checked before realpath sees it, which ends the climb at the root.
        if (!path_under_project_root(roots, parent)) return std::nullopt;
        if (auto existing = canonicalize(std::string(parent))) {
            std::string out = std::move(*existing);
            // Names were gathered from the leaf up, so they go back in reverse. If "/p/a" is the
            // nearest existing folder of "/p/a/b/c.txt", `missing` is c.txt, b and the result gets
            // "/b/c.txt".
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = join(out, *it);
            return out;
        }
        if (parent == "/") return std::nullopt;
        current = parent;
    }
}

std::optional<ProjectRootPaths> project_root_paths(std::string_view configured_root) {
    if (has_refused_char(configured_root) || starts_with_double_separator(configured_root)) return std::nullopt;
    auto lexical = lexical_normalize(configured_root);
    if (!lexical || !is_absolute(*lexical)) return std::nullopt;
    auto canonical = canonicalize(*lexical);
    // realpath also succeeds for a regular file, so the folder test is needed.
    if (!canonical || !is_directory(*canonical)) return std::nullopt;
    return ProjectRootPaths{std::move(*canonical), std::move(*lexical)};
}

std::optional<std::string> repo_relative_path(const ProjectRootPaths& roots, std::string_view cwd,
                                              std::string_view path, bool allow_missing) {
    const std::string_view trimmed = util::text::trim_unicode(path);
    if (trimmed.empty() || has_refused_char(trimmed) || starts_with_double_separator(trimmed)) return std::nullopt;
    // An absolute path ignores `cwd`. With an empty `cwd` a relative path stays relative and fails
    // the root test below.
    const std::string joined = is_absolute(trimmed) || cwd.empty() ? std::string(trimmed) : join(cwd, trimmed);
    auto normal = lexical_normalize(joined);
    if (!normal) return std::nullopt;
    // No answer can be longer than the root plus a relative path at its limit: refuse before the
    // file system is asked about anything longer.
    if (normal->size() > std::max(roots.canonical.size(), roots.lexical.size()) + kMaxRelativePathBytes + 1) {
        return std::nullopt;
    }
    if (!path_under_project_root(roots, *normal)) return std::nullopt;
    std::string walked;
    std::optional<std::string> rest;
    switch (walk_from_root(roots, *normal, allow_missing, walked)) {
        case Walk::Resolved: rest = std::move(walked); break;
        case Walk::Missing: return std::nullopt;
        case Walk::Unsure: {
            auto resolved = allow_missing ? canonicalize_allowing_missing(roots, *normal) : canonicalize(*normal);
            if (!resolved) return std::nullopt;
            // Only the canonical root counts here, so a link that resolved outside it leaves
            // `rest` as none.
            rest = strip_root(roots.canonical, *resolved);
            break;
        }
    }
    if (!rest) return std::nullopt;
    std::string relative = util::text::to_utf8_lossy(*rest);
    // Checked again because resolved links can bring in names that were not in the reported text.
    // An empty result is the root itself, which is no file path.
    if (relative.empty() || relative.size() > kMaxRelativePathBytes || has_refused_char(relative)) return std::nullopt;
    return relative;
}

std::optional<std::string> resolve_agent_cwd(const ProjectRootPaths& roots, std::string_view folder) {
    if (has_refused_char(folder) || starts_with_double_separator(folder)) return std::nullopt;
    auto normal = lexical_normalize(folder);
    if (!normal || !path_under_project_root(roots, *normal)) return std::nullopt;
    auto canonical = canonicalize(*normal);
    // The root itself is accepted here, unlike in repo_relative_path.
    if (!canonical || !is_directory(*canonical) || !path_starts_with_root(roots.canonical, *canonical)) {
        return std::nullopt;
    }
    return normal;
}

}  // namespace kestrune::services::hooks
