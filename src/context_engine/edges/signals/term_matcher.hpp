// Counting many terms in one text in a single pass (an Aho-Corasick automaton over the terms'
// bytes), as whole words: an occurrence counts when the byte before it and the byte after it, where
// there are such bytes, are not word characters (ASCII letters, digits, '_'). Occurrences are
// taken left to right; one that counts moves the term's scan to its end, one that does not moves
// it a byte on, so "ab" counts 0 times in "ababab" and 2 times in "ab ab".
//
// A pass costs the text's length plus the occurrences found, however many terms there are; the
// automaton is built once from the terms. Bytes compare exactly (callers lower-case first). A
// built matcher is immutable; the counts of a pass live in a caller-owned `TermCounts`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::context_engine::edges::signals {

// The counts of one pass, by term id (the term's position in the matcher's list).
class TermCounts {
public:
    std::size_t hits(std::size_t term) const { return term < hits_.size() ? hits_[term] : 0; }
    // Where the term first occurs in the text, whole word or not; npos when it does not occur.
    std::size_t first_at(std::size_t term) const { return term < first_at_.size() ? first_at_[term] : npos; }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    friend class TermMatcher;
    void reset(std::size_t terms);

    std::vector<std::size_t> hits_;
    std::vector<std::size_t> first_at_;
    std::vector<std::size_t> resume_at_;  // the end of the term's last counted occurrence
    std::vector<std::size_t> touched_;    // terms met in the last pass, to reset only those
};

class TermMatcher {
public:
    // `terms` must be distinct and non-empty; their positions are their ids.
    explicit TermMatcher(const std::vector<std::string_view>& terms);

    // Replaces `counts` with the counts of every term in `text`.
    void count(std::string_view text, TermCounts& counts) const;

private:
    struct State {
        std::int32_t fail = 0;          // the longest proper suffix that is a state
        std::int32_t next_output = -1;  // the nearest state down the fail chain that ends a term
        std::int32_t term = -1;         // the term ending exactly here
    };
    std::int32_t child(std::int32_t state, unsigned char byte) const;

    std::vector<std::size_t> lengths_;
    std::vector<State> states_;
    std::int32_t root_next_[256];  // the root's moves, dense: most bytes of a text start there
    std::unordered_map<std::uint64_t, std::int32_t> next_;  // (state << 8 | byte) -> state
};

}  // namespace kestrune::context_engine::edges::signals
