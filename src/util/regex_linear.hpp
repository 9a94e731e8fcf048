// Whether a pattern matches anywhere in a text, in time linear in the text whatever the pattern's
// shape: PCRE2's alternative (DFA) matcher, run once from the start over "(?s).*?(?:pattern)",
// follows every possible match at once instead of backtracking. It reports no positions.
//
// For patterns without back-references, lookarounds, atomic groups or possessive repeats the
// answer is the backtracking matcher's. Meant as the fallback when a backtracking search gave up
// (util/regex.hpp): slower on ordinary texts, but never superlinear. Same options and thread
// rules as `Regex`; nothing here logs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "util/regex.hpp"

namespace kestrune::util {

class LinearRegex {
public:
    // Invalid (with PCRE2's message) when the pattern does not compile.
    static Result<LinearRegex> compile(std::string_view pattern, RegexOptions options = {});

    // Found or NotFound; GaveUp for a text that is not UTF-8 or a pattern that outgrows the
    // matcher's state space.
    SearchStatus search(std::string_view text) const;

private:
    struct Code;
    explicit LinearRegex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace kestrune::util
