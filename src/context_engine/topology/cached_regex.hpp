// The readers' fixed regular expressions, each compiled once per process on first use.
//
// `cached_regex<"pattern">()` owns one cell per pattern text (and step allowance): the first
// caller compiles it, callers on other threads wait for that, later calls return it at once. A
// pattern that does not compile is a programming error and throws std::logic_error("valid
// regex"); inside a reader the pass's guard records it as that reader's failure.
//
// A search that gives up (a match or depth limit reached) ends that pattern's scan of that file:
// the reader keeps what it found so far and notes the file (walk_regex_give_ups.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/regex.hpp"

namespace kestrune::context_engine::topology {

// A pattern text usable as a template argument.
template <std::size_t N>
struct PatternText {
    char text[N]{};
    constexpr PatternText(const char (&literal)[N]) { std::copy_n(literal, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

util::Regex compile_fixed_regex(std::string_view pattern, std::uint32_t match_steps_per_byte);

// `StepsPerByte` > 0 lets one search take that many steps per byte of the searched text, for
// patterns written to be linear whose honest work grows with a long text.
template <PatternText Pattern, std::uint32_t StepsPerByte = 0>
const util::Regex& cached_regex() {
    static const util::Regex compiled = compile_fixed_regex(Pattern.view(), StepsPerByte);
    return compiled;
}

}  // namespace kestrune::context_engine::topology
