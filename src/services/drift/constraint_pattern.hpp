// Constraint patterns: regular expressions the plan's authors write (and that may arrive from other
// members of a shared project), so a search must never hang on one.
//
// The syntax is PCRE2's with Unicode classes, minus what a linear-time search cannot honour:
// back-references (`\1`, `\g{1}`, `\k<name>`, `(?P=name)`) and look-around (`(?=`, `(?!`,
// `(?<=`, `(?<!` and their `(*…:` spellings) are compile errors, and so is what would make that
// search run a nested search at every position: atomic groups, possessive repeats of groups,
// recursion and subroutine calls. A compiled pattern answers "does it match anywhere in this line"
// in time linear in the line, and is metered: searched with a `util::SearchBudget`, a pattern that
// keeps too many states alive gives up instead of running long.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "util/regex.hpp"
#include "util/regex_linear.hpp"

namespace kestrune::services::drift {

// Invalid with the reason (ending " at offset N") when the pattern does not compile or uses a
// construct the syntax refuses.
Result<util::LinearRegex> compile_constraint_pattern(std::string_view pattern);

}  // namespace kestrune::services::drift
