// The bracket structure of a code text (comments and literal contents already blanked), found in
// one forward pass without recursion, so that the route reader's questions about nesting cost a
// lookup each instead of a scan, however deep or long a hostile file is.
//
// Any of ( [ { opens and any of ) ] } closes, the kinds not told apart; a closer with nothing open
// belongs to no opener, and an opener never closed runs to the text length. A scan that starts at
// some offset with a counter at zero (an opener adds one, a closer at zero stops it, any other
// closer subtracts one) stops exactly where `level_end` says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrune::context_engine::topology {

class BracketTree {
public:
    struct Opener {
        std::size_t at = 0;
        std::size_t closer = 0;             // its closer, or the text length
        std::optional<std::size_t> parent;  // index of the innermost opener around it
    };

    explicit BracketTree(std::string_view code);

    std::size_t size() const { return size_; }
    // Openers in text order.
    const std::vector<Opener>& openers() const { return openers_; }
    // The index of the opener at `at`, if one is there.
    std::optional<std::size_t> opener_index(std::size_t at) const;
    // The closer of the opener at `at`, or the text length (also when no opener is there).
    std::size_t closer_of(std::size_t at) const;
    // Index of the innermost opener before `p` still open at `p` (its closer at or after `p`).
    std::optional<std::size_t> enclosing(std::size_t p) const;
    // The first closer at or after `from` that no opener at or after `from` balances; the text
    // length when there is none.
    std::size_t level_end(std::size_t from) const;
    // The same, also stopping at a ';' outside every bracket opened at or after `from`.
    std::size_t statement_end(std::size_t from) const;
    // The last such stop (closer or ';') at the nesting level of `p`, at or before `p`, if any.
    std::optional<std::size_t> last_stop_at_level(std::size_t p) const;
    // Openers still open before byte `p`.
    std::uint32_t depth_at(std::size_t p) const { return depth_[p]; }

private:
    struct Leveled {
        std::uint32_t depth;
        std::size_t at;
        auto operator<=>(const Leveled&) const = default;
    };
    std::optional<std::size_t> first_at_level(const std::vector<Leveled>& list, std::size_t from) const;
    std::optional<std::size_t> last_at_level(const std::vector<Leveled>& list, std::size_t p) const;

    std::size_t size_ = 0;
    std::vector<std::uint32_t> depth_;  // size_ + 1 entries
    std::vector<Opener> openers_;
    std::vector<Leveled> openers_by_level_;     // (depth before the opener, index)
    std::vector<Leveled> closers_by_level_;     // (depth before the closer, offset)
    std::vector<Leveled> semicolons_by_level_;  // (depth at the ';', offset)
};

// For each of `starts` (ascending offsets), the first '{' or ';' at or after it where a count of
// '(' and '[' less ')' and ']', started at zero there and never below zero, is zero; none when the
// text ends first. Braces do not count. One pass over the text for all starts.
std::vector<std::optional<std::size_t>> first_brace_or_semicolon_outside_parens(std::string_view code,
                                                                                const std::vector<std::size_t>& starts);

}  // namespace kestrune::context_engine::topology
