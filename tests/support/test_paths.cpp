/*
 * Wraps three path macros in functions; each path object is built once, on the first call, and
 * later calls return a reference to it.
 */
#include "support/test_paths.hpp"

namespace kestrune::testing {

const std::filesystem::path& kestrune_binary() {
    static const std::filesystem::path path(KESTRUNE_BINARY);
    return path;
}

const std::filesystem::path& sidecar_stub_binary() {
    static const std::filesystem::path path(KESTRUNE_SIDECAR_STUB);
    return path;
}

const std::filesystem::path& source_dir() {
    static const std::filesystem::path path(KESTRUNE_SOURCE_DIR);
    return path;
}

}  // namespace kestrune::testing
