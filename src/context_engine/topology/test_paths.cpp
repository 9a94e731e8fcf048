/*
 * Judges a path by its text alone, without touching the disk, looking at the folders first and
 * then at the file name.
 */
#include "context_engine/topology/test_paths.hpp"

namespace kestrune::context_engine::topology {

bool is_test_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (slash != std::string_view::npos) {
        std::string_view folders = path.substr(0, slash);
        while (true) {
            const std::size_t next = folders.find('/');
            const std::string_view folder = folders.substr(0, next);
            // Whole folder names are compared, so "src/tests/a.rs" matches at its second folder
            // while "src/latest/a.rs" does not.
            if (folder == "test" || folder == "tests" || folder == "__tests__") return true;
            if (next == std::string_view::npos) break;
            folders.remove_prefix(next + 1);
        }
    }
    // A name without '.' is all stem; "a.b_test.rs" has the stem "a" and fails here.
    const std::string_view stem = name.substr(0, name.find('.'));
    if (stem == "test" || stem == "tests" || stem.ends_with("_test") || stem.ends_with("_tests")) return true;
    return name.find(".test.") != std::string_view::npos || name.find(".spec.") != std::string_view::npos;
}

}  // namespace kestrune::context_engine::topology
