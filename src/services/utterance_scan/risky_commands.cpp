/*
 * Runs a fixed table of command patterns over a text and reports which rows hit, or where. The
 * constructor compiles each pattern twice and turns the required words into bit masks. Every query
 * then pads the text with a space at both ends, asks rows_to_run which rows could match, and sends
 * those through search_row, which falls back to the linear matcher when backtracking gives up. The
 * queries differ only in what they keep: row indices, the earliest start or all starts. The script
 * builders at the end print the same table as array literals.
 */
#include "services/utterance_scan/risky_commands.hpp"

#include <algorithm>
#include <array>

#include "services/utterance_scan/scope_creep.hpp"
#include "util/regex_linear.hpp"
#include "util/utf8_chars.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

// Row order is part of the contract, since kRecursiveRmIndex (8) must keep naming the rm row. The
// third column has to hold for every alternative of its pattern: "drop tab" covers both TABLE and
// DATABASE because "database" contains "tab", and "-f" also covers "--force".
constexpr std::array<RiskyCommandPattern, kRiskyCommandCount> kTable{{
    {R"([^A-Za-z0-9_]migrat[^;&|]*(deploy|--remote|prod)([^A-Za-z_.-9-]|[.]))", "migration against production", "migrat"},
    {R"(wrangler[^;&|]*[ ]deploy[^A-Za-z0-9_])", "wrangler deploy", "wrangler deploy"},
    {R"(vercel[^;&|]*[ ]--prod[^A-Za-z0-9_])", "vercel --prod", "vercel --prod"},
    {R"([^A-Za-z0-9_]npm[ ]+publish[^A-Za-z0-9_-])", "npm publish", "npm publish"},
    {R"(git[^;&|]*[ ]push[^;&|]*[ ](-f|--force)[^A-Za-z0-9_-])", "git force push", "git push -f"},
    {R"(git[^;&|]*[ ]push[^;&|]*[ ][+][A-Za-z_.-9-]+)", "git force push by refspec", "git push +"},
    {R"(terraform[^;&|]*[ ]apply[^A-Za-z0-9_])", "terraform apply", "terraform apply"},
    {R"(DROP[ ]+(TABLE|DATABASE)[^A-Za-z0-9_])", "DROP TABLE or DATABASE", "drop tab"},
    {R"(rm[ ]+(-[A-Za-z-]*[ ]+)*-[A-Za-z]*r[A-Za-z]*[ ]+(-[A-Za-z-]*[ ]+)*([/]|~))", "recursive rm from / or ~", "rm -"},
}};

template <typename Field>
std::array<std::string_view, kRiskyCommandCount> table_column(Field field) {
    std::array<std::string_view, kRiskyCommandCount> texts{};
    std::transform(kTable.begin(), kTable.end(), texts.begin(), [&](const auto& row) { return row.*field; });
    return texts;
}

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as less than 0x80.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Positions found in the result are one higher than in `text`, which first_hit and all_hits undo.
std::string padded(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += ' ';
    out += text;
    out += ' ';
    return out;
}

}  // namespace

std::span<const RiskyCommandPattern, kRiskyCommandCount> risky_command_table() { return kTable; }

bool RiskyMatches::contains(std::size_t index) const {
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

// The words are kept as views, so the characters behind `required` must outlive the matcher. They
// must also be lower case, because rows_to_run folds only the subject.
RiskyCommandMatcher::RiskyCommandMatcher(std::span<const std::string_view> patterns,
                                         std::span<const std::string_view> required) {
    rows_.reserve(patterns.size());
    for (const auto pattern : patterns) {
        auto backtracking = compile_pattern_list(pattern, kBacktrackingLimit);
        // Going on after a failure lets every broken pattern be logged. The row indices are then
        // shifted, but complete_ stays false and each query returns before it uses them.
        if (!backtracking) continue;
        auto linear = util::LinearRegex::compile(pattern, {.case_insensitive = true});
        // A pattern the linear engine refuses still gets a row; for it, a backtracking search that
        // gives up stays unanswered.
        rows_.push_back({std::move(*backtracking), linear ? std::optional(std::move(*linear)) : std::nullopt});
    }
    complete_ = rows_.size() == patterns.size();
    // One bit per row and per word has to fit in 32 bits. A missing list or a failed pattern makes
    // the sizes differ, which turns the filter off.
    prefiltered_ = required.size() == rows_.size() && rows_.size() <= 32;
    if (!prefiltered_) return;
    row_words_.assign(rows_.size(), 0);
    for (std::size_t i = 0; i < required.size(); ++i) {
        // Splits the entry at spaces: "git push -f" gives "git", "push" and "-f". After the last
        // word `space` is the entry's size, so `start` passes the end and the loop stops.
        for (std::size_t start = 0; start < required[i].size();) {
            const std::size_t space = std::min(required[i].find(' ', start), required[i].size());
            const std::string_view word = required[i].substr(start, space - start);
            start = space + 1;
            if (word.empty()) continue;
            auto known = std::find(words_.begin(), words_.end(), word);
            if (known == words_.end()) {
                // A 33rd distinct word has no bit left. The masks filled so far are harmless, as
                // nothing reads them once prefiltered_ is false.
                if (words_.size() == 32) {
                    prefiltered_ = false;
                    return;
                }
                known = words_.insert(words_.end(), word);
                starting_with_[static_cast<unsigned char>(word[0])] |= 1u << (words_.size() - 1);
            }
            // Words are shared between rows. In the built-in table "git", "push" and "-f" get bits
            // 7, 8 and 9, so the "git push -f" row needs 0x380, while "git push +" reuses the
            // first two and adds bit 10 for 0x580.
            row_words_[i] |= 1u << static_cast<std::size_t>(known - words_.begin());
        }
    }
}

std::uint32_t RiskyCommandMatcher::rows_to_run(std::string_view subject) const {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full mask.
    const std::uint32_t all = rows_.size() >= 32 ? ~0u : (1u << rows_.size()) - 1;
    if (!prefiltered_ || !is_ascii(subject)) return all;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // One pass: a byte is compared further only for the words that start with it.
    std::uint32_t present = 0;
    for (std::size_t at = 0; at < subject.size(); ++at) {
        // Words already seen are masked out, so each is compared only until its first occurrence.
        std::uint32_t candidates = starting_with_[static_cast<unsigned char>(lower(subject[at]))] & ~present;
        while (candidates != 0) {
            const int w = __builtin_ctz(candidates);
            // Clears the lowest set bit, the one just taken as `w`.
            candidates &= candidates - 1;
            const std::string_view word = words_[static_cast<std::size_t>(w)];
            if (subject.size() - at < word.size()) continue;
            bool equal = true;
            // Starts at 1 because starting_with_ has already matched the first byte.
            for (std::size_t k = 1; k < word.size() && equal; ++k) equal = lower(subject[at + k]) == word[k];
            if (equal) present |= 1u << w;
        }
    }
    std::uint32_t run = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // A row runs when none of its words is missing; a row without words has mask 0 and
        // therefore runs every time. For "git push origin" only bits 7 and 8 are present, so the
        // force-push rows, which also need bit 9 or 10, are skipped.
        if ((row_words_[i] & ~present) == 0) run |= 1u << i;
    }
    return run;
}

// The linear matcher is asked only for yes or no, so its hit becomes FoundSomewhere and `start`
// stays 0. GaveUp is left for rows that neither engine could settle.
RiskyCommandMatcher::RowHit RiskyCommandMatcher::search_row(const Row& row, std::string_view subject) {
    const auto [status, where] = row.backtracking.first_match(subject);
    switch (status) {
    case util::SearchStatus::Found: return {RowOutcome::Found, where.begin};
    case util::SearchStatus::NotFound: return {RowOutcome::NotFound};
    case util::SearchStatus::GaveUp: break;
    }
    // Backtracking gave up early on purpose: the linear matcher settles whether there is a match.
    if (row.linear) {
        const auto status = row.linear->search(subject);
        if (status == util::SearchStatus::Found) return {RowOutcome::FoundSomewhere};
        if (status == util::SearchStatus::NotFound) return {RowOutcome::NotFound};
    }
    return {RowOutcome::GaveUp};
}

RiskyMatches RiskyCommandMatcher::matches(std::string_view text) const {
    RiskyMatches out;
    if (!complete_) return out;
    const std::string subject = padded(text);
    const auto run = rows_to_run(subject);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The bound on `i` keeps the shift defined; rows from index 32 on have no bit and run
        // regardless.
        if (i < 32 && (run & (1u << i)) == 0) continue;
        const auto hit = search_row(rows_[i], subject);
        if (hit.outcome == RowOutcome::NotFound) continue;
        if (hit.outcome == RowOutcome::GaveUp) out.gave_up = true;
        out.indices.push_back(i);
    }
    return out;
}

RiskyCommandMatcher::FirstHit RiskyCommandMatcher::first_hit(std::string_view text) const {
    FirstHit first;
    if (!complete_) return first;
    const std::string subject = padded(text);
    const auto run = rows_to_run(subject);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i < 32 && (run & (1u << i)) == 0) continue;
        const auto hit = search_row(rows_[i], subject);
        // An unanswered row could match anywhere, even before a hit already noted, so the search
        // ends with position 0.
        if (hit.outcome == RowOutcome::GaveUp) return {0, true};
        if (hit.outcome == RowOutcome::NotFound) continue;
        // A match that begins on the added leading space counts from the text's first byte; one
        // whose place the linear matcher does not tell counts from there too.
        const std::size_t start = std::min(hit.start == 0 ? 0 : hit.start - 1, text.size());
        if (!first.position || start < *first.position) first.position = start;
    }
    return first;
}

std::vector<std::size_t> RiskyCommandMatcher::all_hits(std::string_view text) const {
    std::vector<std::size_t> hits;
    if (!complete_) return hits;
    const std::string subject = padded(text);
    const auto run = rows_to_run(subject);
    const auto in_text = [&](std::size_t start) { return std::min(start == 0 ? 0 : start - 1, text.size()); };
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i < 32 && (run & (1u << i)) == 0) continue;
        // No row looks behind its match, so a search on the rest of the subject finds what a
        // search from that place would.
        for (std::size_t from = 0; from < subject.size();) {
            // Offsets in the hit are relative to `from`, which is why it is added back below.
            const auto hit = search_row(rows_[i], std::string_view(subject).substr(from));
            if (hit.outcome == RowOutcome::NotFound) break;
            if (hit.outcome != RowOutcome::Found) {
                // Without a place there is nowhere to resume from, so the row adds a single 0 and
                // ends; starts it found earlier stay.
                hits.push_back(0);
                break;
            }
            const std::size_t start = from + hit.start;
            hits.push_back(in_text(start));
            // Stepping past the start and not past the match finds a command inside a longer
            // match: in "git push -f git push -f" the first match can run to the end, yet the
            // second "git" is still reported.
            from = start + util::text::char_at(subject, start).length;
        }
    }
    // Hits were gathered row by row, so they need sorting. Two rows may give the same place: "git
    // push -f +main" yields 0 twice.
    std::sort(hits.begin(), hits.end());
    return hits;
}

const RiskyCommandMatcher& risky_command_matcher() {
    // Both columns must be built before the matcher, whose constructor reads them.
    static const auto patterns = table_column(&RiskyCommandPattern::pattern);
    static const auto required = table_column(&RiskyCommandPattern::required);
    static const RiskyCommandMatcher matcher(patterns, required);
    return matcher;
}

namespace {

// One column of the table as a script array literal, each entry between `open` and `close`.
std::string script_array(std::string_view RiskyCommandPattern::*column, std::string_view open, std::string_view close) {
    std::string out = "[";
    for (const auto& row : kTable) {
        // Size 1 means only the opening bracket has been written, so the first entry gets no
        // comma.
        if (out.size() > 1) out += ',';
        // Entries are copied without escaping, so a label must hold no single quote and a pattern
        // no bare slash; the rm row writes its slash as [/], which a script regex literal accepts.
        out += open;
        out += row.*column;
        out += close;
    }
    return out + "]";
}

}  // namespace

// The "i" flag mirrors the case-insensitive compilation in the matcher's constructor.
std::string risky_pattern_script_array() { return script_array(&RiskyCommandPattern::pattern, "/", "/i"); }

std::string risky_label_script_array() { return script_array(&RiskyCommandPattern::label, "'", "'"); }

}  // namespace kestrune::services::utterance_scan
