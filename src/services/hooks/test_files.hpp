// Which paths are test files, by name alone: a "test_" prefix; a "_test", ".test", "-test",
// ".spec", "_tests", ".tests" or "-tests" suffix of the name (before its extension); or a "tests"
// or "__tests__" folder on the path. The receipt's path rules decide (receipt::test_subject_stem);
// this is the hook intake's name for them. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::hooks {

// The lower-cased stem of the tested subject ("a" for "tests/test_a.py", "login" for
// "login.spec.ts"), or none when the path is no test file.
std::optional<std::string> test_subject_stem(std::string_view path);

inline bool is_test_file(std::string_view path) { return test_subject_stem(path).has_value(); }

}  // namespace kestrune::services::hooks
