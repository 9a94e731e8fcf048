#include "services/drift/skipped_extensions.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

constexpr std::array<std::string_view, 32> kSkipped = {
    "lock", "wasm", "exe", "dll",  "so",  "dylib", "zip",  "tar",   "gz",  "bin",   "png",
    "jpg",  "jpeg", "gif", "ico",  "svg", "pdf",   "mp3",  "mp4",   "wav", "webm",  "ttf",
    "otf",  "eot",  "woff", "woff2", "pyc", "class", "pdb", "o",    "a",   "rlib",
};

}  // namespace

bool skipped_file_extensions(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (name.empty() || dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (!util::text::is_valid_utf8(extension)) return false;
    const std::string lowered = util::text::to_lower_ascii(extension);
    return std::find(kSkipped.begin(), kSkipped.end(), lowered) != kSkipped.end();
}

}  // namespace kestrune::services::drift
