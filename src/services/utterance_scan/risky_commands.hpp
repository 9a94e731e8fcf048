// The risky-command table: nine labelled patterns that mark a shell command as a production-class
// action (migrations against production, deploys, publishes, force pushes, terraform apply, DROP
// TABLE, recursive rm from / or ~). An entry's index is its identity everywhere: callers name a
// risk by it and the recorder script written into agents' hooks carries the same texts, labels
// and order, so none of them ever changes.
//
// The table is matched as a whole or not at all: when any pattern fails to compile, no text
// matches any of them (shifted indices would name the wrong risk). Built once per process on first
// use; afterwards read from any thread without locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.hpp"
#include "util/regex_linear.hpp"

namespace kestrune::services::utterance_scan {

struct RiskyCommandPattern {
    std::string_view pattern;  // exact regular-expression source, matched case-insensitively
    std::string_view label;    // what the recorder script shows for a match
    // Words (separated by spaces) every match contains, in lower case: an ASCII text without one
    // of them cannot match, so the pattern need not run. (Only non-ASCII letters fold onto ASCII
    // ones, so for ASCII text the test is exact.)
    std::string_view required;
};

inline constexpr std::size_t kRiskyCommandCount = 9;
// "recursive rm from / or ~", the one the recursive-delete analyser may excuse.
inline constexpr std::size_t kRecursiveRmIndex = 8;

std::span<const RiskyCommandPattern, kRiskyCommandCount> risky_command_table();

// Which rows matched. A row that could not answer (its backtracking search gave up and so did the
// linear one) is listed as matching and sets `gave_up`: what could not be read is never taken for
// harmless.
struct RiskyMatches {
    std::vector<std::size_t> indices;  // ascending
    bool gave_up = false;
    bool contains(std::size_t index) const;
};

// One compiled copy of a pattern list, all or nothing.
class RiskyCommandMatcher {
public:
    // `required` (optional, one entry per pattern, at most 32 patterns and 32 distinct words) lets
    // ASCII texts skip patterns that cannot match.
    explicit RiskyCommandMatcher(std::span<const std::string_view> patterns,
                                 std::span<const std::string_view> required = {});

    // Rows matching " " + text + " " (the padding lets patterns that need a non-word character
    // around a word match at the ends). Empty when the list did not compile whole.
    RiskyMatches matches(std::string_view text) const;
    // The earliest match start among all rows in " " + text + " ", less one for the padding
    // (clamped to the text; 0 for a match only the linear matcher found, which tells no place);
    // `gave_up` when a row could not answer, in which case the position is 0.
    struct FirstHit {
        std::optional<std::size_t> position;
        bool gave_up = false;
    };
    FirstHit first_hit(std::string_view text) const;
    // Every place a row's match starts in " " + text + " ", less one for the padding (clamped to
    // the text), overlapping matches included (each search goes on one character after the last
    // match's start), ascending, duplicates kept. A row that could not answer counts from 0.
    std::vector<std::size_t> all_hits(std::string_view text) const;

    bool complete() const { return complete_; }

private:
    // A backtracking search may give up early (a small match limit keeps hostile texts cheap);
    // the linear matcher then settles it.
    static constexpr std::uint32_t kBacktrackingLimit = 10'000;

    struct Row {
        util::Regex backtracking;
        std::optional<util::LinearRegex> linear;
    };
    enum class RowOutcome { Found, FoundSomewhere, NotFound, GaveUp };
    struct RowHit {
        RowOutcome outcome;
        std::size_t start = 0;  // in the padded subject, when Found
    };
    static RowHit search_row(const Row& row, std::string_view subject);
    // Bit i set: row i must run on `subject` (clear only when an ASCII subject lacks one of its
    // words; rows past the 32nd always run).
    std::uint32_t rows_to_run(std::string_view subject) const;

    std::vector<Row> rows_;
    bool complete_ = false;
    // The words of all rows (bit w = words_[w]), the words each row needs, and per lower-case
    // first byte the words starting with it. Without them every row runs on every text.
    bool prefiltered_ = false;
    std::vector<std::string_view> words_;
    std::vector<std::uint32_t> row_words_;
    std::array<std::uint32_t, 256> starting_with_{};
};

// The process's matcher over `risky_command_table()`.
const RiskyCommandMatcher& risky_command_matcher();
inline RiskyMatches risky_command_matches(std::string_view text) { return risky_command_matcher().matches(text); }

// The table as the recorder script carries it: "[/p0/i,/p1/i,…]" and "['l0','l1',…]".
std::string risky_pattern_script_array();
std::string risky_label_script_array();

}  // namespace kestrune::services::utterance_scan
