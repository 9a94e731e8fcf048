// Regular expressions: PCRE2 with UTF and Unicode classes (`\w \d \s \b` know every script), '$'
// only at the very end, JIT when the machine has it, and a match limit so that no pattern can
// spin on a hostile text.
//
// A compiled `Regex` is immutable and cheap to copy (the compiled code is shared); `search` may be
// called from any number of threads at once. Nothing here logs: callers that keep going without a
// pattern say so themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::util {

struct RegexOptions {
    bool case_insensitive = false;
};

// Where a search found its first match, and whether it could answer at all: `gave_up` means the
// match or depth limit was hit or the text is not UTF-8, so the answer is unknown. Callers that
// must stay safe read `gave_up` as "may match".
struct RegexFind {
    enum class Outcome : std::uint8_t { found, none, gave_up };
    Outcome outcome = Outcome::none;
    std::size_t start = 0;  // byte range of the match when found
    std::size_t end = 0;
    bool found() const { return outcome == Outcome::found; }
    bool gave_up() const { return outcome == Outcome::gave_up; }
};

class Regex {
public:
    // Invalid (with PCRE2's message and the offset) when the pattern does not compile.
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

    // True when the pattern matches somewhere in `text`. A text that is not UTF-8, or a search that
    // hits the match limit, does not match.
    bool search(std::string_view text) const;
    // The leftmost match starting at or after byte `from` (which must lie on a character start).
    RegexFind find(std::string_view text, std::size_t from = 0) const;
    const std::string& pattern() const { return pattern_; }

private:
    struct Code;
    Regex(std::string pattern, std::shared_ptr<const Code> code) : pattern_(std::move(pattern)), code_(std::move(code)) {}

    std::string pattern_;
    std::shared_ptr<const Code> code_;
};

// `text` with every character that means something in a pattern escaped, so it matches literally.
std::string escape_literal(std::string_view text);

}  // namespace kestrune::util
