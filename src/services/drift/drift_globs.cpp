/*
 * Fixes one set of glob options for the plan's globs and rewrites changed paths to `/` separators,
 * so that both sides of a match follow the same rules.
 */
#include "services/drift/drift_globs.hpp"

#include <algorithm>

namespace kestrune::services::drift {

util::glob::GlobOptions plan_glob_options() {
    return {.case_insensitive = false,
            .literal_separator = false,
            .backslash_escape = false,
            .backslash_is_separator = true,
            .nested_alternates = true,
            .allow_unclosed_class = false};
}

Result<util::glob::Glob> compile_plan_glob(std::string_view glob) {
    return util::glob::Glob::compile(glob, plan_glob_options());
}

std::string plan_glob_path(std::string_view path) {
    // `././a\b` becomes `./a/b`: the prefix is tested once, not in a loop.
    if (path.starts_with("./")) path.remove_prefix(2);
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace kestrune::services::drift
