#include "services/drift/skipped_extensions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

constexpr std::array<std::string_view, 32> kSkipped = {
    "lock", "wasm", "exe", "dll",  "so",  "dylib", "zip",  "tar",   "gz",  "bin",   "png",
    "jpg",  "jpeg", "gif", "ico",  "svg", "pdf",   "mp3",  "mp4",   "wav", "webm",  "ttf",
    "otf",  "eot",  "woff", "woff2", "pyc", "class", "pdb", "o",    "a",   "rlib",
};

// The last component as the path's own file name: trailing "/" and "/." are not components, and
// "." or ".." name no file.
std::optional<std::string_view> final_component(std::string_view path) {
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// The text after the last "." of the file name, that dot not being the name's first character.
std::optional<std::string_view> extension_of(std::string_view path) {
    const auto name = final_component(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool listed(std::string_view extension) {
    return std::find(kSkipped.begin(), kSkipped.end(), extension) != kSkipped.end();
}

}  // namespace

bool skipped_file_extensions(std::string_view path) {
    const auto extension = extension_of(path);
    if (!extension || !util::text::is_valid_utf8(*extension)) return false;
    return listed(util::text::to_lower_ascii(*extension));
}

bool skipped_extension_as_written(std::string_view path) {
    const auto extension = extension_of(path);
    return extension && listed(*extension);
}

}  // namespace kestrune::services::drift
