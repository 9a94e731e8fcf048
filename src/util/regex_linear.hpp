// Whether a pattern matches anywhere in a text, in time linear in the text whatever the pattern's
// shape: PCRE2's alternative (DFA) matcher, run once from the start over "(?s).*?(?:pattern)",
// follows every possible match at once instead of backtracking. It reports no positions.
//
// For patterns without back-references, lookarounds, atomic groups or possessive repeats the
// answer is the backtracking matcher's. Meant as the fallback when a backtracking search gave up
// (util/regex.hpp): slower on ordinary texts, but never superlinear. Same options and thread
// rules as `Regex`; nothing here logs.
//
// Linear in the text, but not in the pattern: at every character the matcher weeds duplicates out
// of its active states one by one, so a pattern that keeps hundreds of states alive (`a{0,500}b`,
// `(?:a|aa){1,200}c`, a long list of alternatives) costs that squared per character and can take
// seconds on one long line. A metered regex searched with a `SearchBudget` bounds that work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "util/regex.hpp"

namespace kestrune::util {

// Matcher work that searches may still spend beyond what their texts allow for, shared by every
// search it is handed to (one per pattern and scan, say); owned by the caller, never by a regex.
// A unit is about one comparison of active states, well under a nanosecond. Each search may first
// spend `kFreeUnitsPerByte` per byte of its text without touching the budget: patterns that keep a
// handful of states alive never draw on it, however much text they read.
class SearchBudget {
public:
    static constexpr std::uint64_t kFreeUnitsPerByte = 256;

    explicit SearchBudget(std::uint64_t units) : left_(units) {}
    std::uint64_t left() const { return left_; }
    bool exhausted() const { return exhausted_; }

private:
    friend class LinearRegex;
    std::uint64_t left_;
    bool exhausted_ = false;
};

// Compiled with meters for `search(text, budget)`; a plain regex searches a little faster.
enum class LinearMetering { Off, On };

class LinearRegex {
public:
    // Invalid (with PCRE2's message) when the pattern does not compile.
    static Result<LinearRegex> compile(std::string_view pattern, RegexOptions options = {},
                                       LinearMetering metering = LinearMetering::Off);

    // Found or NotFound; GaveUp for a text that is not UTF-8 or a pattern that outgrows the
    // matcher's state space.
    SearchStatus search(std::string_view text) const;
    // The same, and GaveUp as soon as the work goes beyond the text's free share and what is left
    // of `budget`, which is charged for what it paid. Once a search ran it dry the budget stays
    // exhausted (later searches still get their free share). Needs a metered regex: an unmetered
    // one gives up. Work inside atomic groups, possessive group repeats and recursions runs as a
    // separate search per position that the meters do not see: callers that take patterns from
    // others refuse those constructs.
    SearchStatus search(std::string_view text, SearchBudget& budget) const;

private:
    struct Code;
    explicit LinearRegex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace kestrune::util
