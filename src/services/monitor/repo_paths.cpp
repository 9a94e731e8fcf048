/*
 * Brings paths into a comparable form and cuts a root off the front of a file's path. Resolving
 * through the file system is tried first; a purely lexical form stands in where that fails, so a
 * deleted file can still be named. The final cut works on text alone.
 */
#include "services/monitor/repo_paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "util/text.hpp"

namespace kestrune::services::monitor {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resolve(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

fs::path lexical_form(const fs::path& path) {
    fs::path out;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty()) continue;  // a trailing separator
        // Only a leading "." survives: "./a/./b" becomes "./a/b".
        if (text == "." && !out.empty()) continue;
        out /= part;
    }
    return out;
}

std::optional<std::string> non_empty(std::string rest) {
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace

fs::path canonical_path(const fs::path& path) {
    if (auto resolved = resolve(path)) return *resolved;
    return lexical_form(path);
}

std::string normalized_path_key(const fs::path& path) {
    std::string key = canonical_path(path).native();
    while (!key.empty() && key.back() == '/') key.pop_back();
    // The loop above has taken the only character of "/", and an empty path is empty already.
    if (key.empty()) key = "/";
    return key;
}

std::optional<std::string> strip_folder_prefix(std::string_view path, std::string_view prefix) {
    while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
    if (prefix == "/") {
        if (path.size() < 2 || path.front() != '/') return std::nullopt;
        return std::string(path.substr(1));
    }
    // The separator test keeps "/a/bc" from passing as inside "/a/b". The length test turns away
    // the prefix itself, also when written "/a/b/".
    if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) || path[prefix.size()] != '/') return std::nullopt;
    return std::string(path.substr(prefix.size() + 1));
}

std::optional<std::string> relative_path_in_canonical_root(const fs::path& path, const fs::path& root,
                                                           const fs::path& canonical_root, bool allow_missing) {
    if (auto resolved = resolve(path)) {
        auto rest = strip_folder_prefix(resolved->native(), canonical_root.native());
        // A path that exists but resolves outside the root, through a link for instance, ends here
        // without a lexical try.
        if (!rest) return std::nullopt;
        return non_empty(std::move(*rest));
    }
    if (!allow_missing) return std::nullopt;
    const fs::path lexical = lexical_form(path);
    auto rest = strip_folder_prefix(lexical.native(), canonical_root.native());
    // A missing path may still spell the root through a link: with root "/link" resolved to
    // "/data", "/link/x" matches only on this second try and gives "x".
    if (!rest) rest = strip_folder_prefix(lexical.native(), lexical_form(root).native());
    if (!rest) return std::nullopt;
    return non_empty(std::move(*rest));
}

std::optional<std::string> relative_path_in_root(const fs::path& path, const fs::path& root, bool allow_missing) {
    auto canonical_root = resolve(root);
    if (!canonical_root) return std::nullopt;
    auto relative = relative_path_in_canonical_root(path, root, *canonical_root, allow_missing);
    if (relative && !util::text::is_valid_utf8(*relative)) return std::nullopt;
    return relative;
}

}  // namespace kestrune::services::monitor
