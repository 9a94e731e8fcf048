/*
 * Rewrites a copy byte for byte, so the length never changes.
 */
#include "util/slash_path.hpp"

#include <algorithm>

namespace kestrune::util {

std::string slash_path(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace kestrune::util
