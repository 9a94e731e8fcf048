// Regular expressions: PCRE2 with UTF and Unicode classes (`\w \d \s \b` know every script), '$'
// only at the very end, JIT when the machine has it, and match and depth limits so that no
// pattern can spin on a hostile text.
//
// A compiled `Regex` is immutable and cheap to copy (the compiled code is shared); `search` and
// `RegexMatches` may be used from any number of threads at once (each thread matches on its own
// JIT stack). Nothing here logs: callers that keep going without a pattern say so themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"

namespace kestrune::util {

struct RegexOptions {
    bool case_insensitive = false;
    // For `RegexMatches`: a search over a text may take this many steps per byte of the text when
    // that is above the fixed match limit. Meant for patterns written to be linear, whose honest
    // work on one long run of text grows with the text; a runaway backtrack still stops.
    std::uint32_t match_steps_per_byte = 0;
    // A match limit below the fixed one (0 keeps the fixed one), for patterns whose callers have a
    // linear fallback (util/regex_linear.hpp) and would rather give up early than backtrack long.
    std::uint32_t match_limit = 0;
    // Compiled so that `RegexMatches::next_starting_in` can bound where a match starts (PCRE2 builds
    // different code for that, so it is asked for up front).
    bool bounded_starts = false;
};

// Byte offsets of what one capture group matched, `begin` included, `end` excluded.
struct RegexSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const RegexSpan&) const = default;
};

// How one step of a search ended. `GaveUp` means the engine stopped before it could tell: a match,
// depth, heap or stack limit was reached, or the text is not UTF-8. It says nothing about the
// text, so a caller that must not miss a match treats it as "may match".
enum class SearchStatus { Found, NotFound, GaveUp };

class Regex {
public:
    // Invalid (with PCRE2's message and the offset) when the pattern does not compile.
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

    // True when the pattern matches somewhere in `text`. A text that is not UTF-8, or a search that
    // hits the match limit, does not match.
    bool search(std::string_view text) const;
    // The leftmost match only, without the state of an iteration (`RegexMatches`): its status
    // and, when Found, where it is. Cheap enough to call for every line of a text.
    std::pair<SearchStatus, RegexSpan> first_match(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

private:
    friend class RegexMatches;
    struct Code;
    Regex(std::string pattern, std::shared_ptr<const Code> code) : pattern_(std::move(pattern)), code_(std::move(code)) {}

    std::string pattern_;
    std::shared_ptr<const Code> code_;
};

// What a caller vouches for about a text it hands to `RegexMatches`. `ValidUtf8` skips the
// engine's own check of the whole text, which costs more than most searches; passing it with a
// text that is not UTF-8 is undefined behaviour.
enum class TextIs { Unchecked, ValidUtf8 };

// The non-overlapping matches of one pattern in one text, left to right (after an empty match the
// next one may not be empty at the same place). Borrows both the regex and the text, which must
// outlive it. The text is checked for UTF-8 once, not at every step.
class RegexMatches {
public:
    RegexMatches(const Regex& regex, std::string_view text, TextIs text_is = TextIs::Unchecked);
    ~RegexMatches();
    RegexMatches(const RegexMatches&) = delete;
    RegexMatches& operator=(const RegexMatches&) = delete;

    // Finds the next match. After NotFound or GaveUp every later call gives the same answer.
    SearchStatus next();
    // Finds the next match that starts at `first` or later and at `last` or earlier, searching on
    // from the end of the previous match (or `first`, when that is later); the rest of the text
    // is still seen by lookarounds, `\b` and `\z`. A `first` inside a character means the next one. A
    // NotFound here only means that no match starts by `last`: a later window may still find
    // one; GaveUp is final as in `next`. Needs a regex compiled with `bounded_starts` (any other
    // gives up).
    SearchStatus next_starting_in(std::size_t first, std::size_t last);
    // After `next` gave Found: where group `n` (0 = the whole match) matched, or none when it took
    // no part in the match or the pattern has no such group.
    std::optional<RegexSpan> group(std::size_t n) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// `text` with every character that means something in a pattern escaped, so it matches literally.
std::string escape_literal(std::string_view text);

}  // namespace kestrune::util
