// The glob dialect of the plan's path globs (phase boundaries and non-goals), and the form a
// changed path takes before it is matched against them.
//
// Dialect: a glob matches the whole path, case-sensitively; `*` and `?` cross `/`; `**` is
// recursive only as a whole path component; `{a,b}` groups may nest; `[...]` classes with ranges
// and `!`/`^` negation; a backslash is a path separator, so there is no escape character (a
// metacharacter is matched literally inside a class: `[*]`); the text is used as written, a
// leading `./` included.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "util/glob/glob.hpp"

namespace kestrune::services::drift {

util::glob::GlobOptions plan_glob_options();

// Invalid "error parsing glob '<glob>': <why>" when the glob is malformed.
Result<util::glob::Glob> compile_plan_glob(std::string_view glob);

// The path as the globs see it: one leading "./" dropped (a second one stays), every backslash
// read as `/`. Nothing else changes: no case folding, `..` and trailing `/` stay.
std::string plan_glob_path(std::string_view path);

}  // namespace kestrune::services::drift
