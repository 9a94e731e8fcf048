/*
 * Finds many terms in one text by walking an automaton one byte at a time. The constructor first
 * lays the terms out as a tree of shared prefixes, then links each state to its longest proper
 * suffix that is also a state, so a mismatch falls back instead of rereading text. `count` follows
 * those moves, walks the outputs that end at each byte and writes into the caller's `TermCounts`,
 * which it resets first.
 */
#include "context_engine/edges/signals/term_matcher.hpp"

#include <algorithm>
#include <deque>
#include <utility>

namespace kestrune::context_engine::edges::signals {

namespace {

constexpr std::int32_t kRoot = 0;
constexpr std::int32_t kNone = -1;

// The byte fills the low eight bits, so two different moves cannot share a key: state 3 with 'a'
// (97) gives 3 * 256 + 97 = 865.
std::uint64_t move_key(std::int32_t state, unsigned char byte) {
    return (static_cast<std::uint64_t>(state) << 8) | byte;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// With an unchanged number of terms, just the entries met in the last pass are cleared, so a short
// text stays cheap even with many terms. This relies on `count` listing a term in `touched_` the
// first time it meets it.
void TermCounts::reset(std::size_t terms) {
    if (hits_.size() != terms) {
        hits_.assign(terms, 0);
        first_at_.assign(terms, npos);
        resume_at_.assign(terms, 0);
        touched_.clear();
        return;
    }
    for (const std::size_t term : touched_) {
        hits_[term] = 0;
        first_at_[term] = npos;
        resume_at_[term] = 0;
    }
    touched_.clear();
}

TermMatcher::TermMatcher(const std::vector<std::string_view>& terms) {
    std::fill(std::begin(root_next_), std::end(root_next_), kNone);
    states_.emplace_back();
    // Children of each state, for the breadth-first pass below.
    std::vector<std::vector<std::pair<unsigned char, std::int32_t>>> children(1);
    lengths_.reserve(terms.size());
    for (std::size_t id = 0; id < terms.size(); ++id) {
        lengths_.push_back(terms[id].size());
        std::int32_t state = kRoot;
        for (const char c : terms[id]) {
            const auto byte = static_cast<unsigned char>(c);
            std::int32_t next = child(state, byte);
            if (next == kNone) {
                next = static_cast<std::int32_t>(states_.size());
                states_.emplace_back();
                children.emplace_back();
                children[static_cast<std::size_t>(state)].emplace_back(byte, next);
                if (state == kRoot) root_next_[byte] = next;
                else next_.emplace(move_key(state, byte), next);
            }
            state = next;
        }
        // A repeated term would end in the same state and take it over, leaving the earlier id at
        // zero hits; an empty one would mark the root.
        states_[static_cast<std::size_t>(state)].term = static_cast<std::int32_t>(id);
    }
    // Fail links in breadth-first order: a state's fail is found from its parent's, already set.
    std::deque<std::int32_t> queue;
    // Depth-one states keep the root as their fail. Starting from the root itself would link each
    // of them to itself, and the fallback loop in `count` could then spin without end.
    for (const auto& [byte, next] : children[kRoot]) queue.push_back(next);
    while (!queue.empty()) {
        const std::int32_t state = queue.front();
        queue.pop_front();
        for (const auto& [byte, next] : children[static_cast<std::size_t>(state)]) {
            // For the terms "she" and "he", state "sh" fails to "h"; its child on 'e' therefore
            // fails to "he", which ends a term and so becomes the child's next output.
            std::int32_t fallback = states_[static_cast<std::size_t>(state)].fail;
            while (fallback != kRoot && child(fallback, byte) == kNone) fallback = states_[static_cast<std::size_t>(fallback)].fail;
            const std::int32_t found = child(fallback, byte);
            State& built = states_[static_cast<std::size_t>(next)];
            built.fail = found == kNone ? kRoot : found;
            const State& fail = states_[static_cast<std::size_t>(built.fail)];
            built.next_output = fail.term != kNone ? built.fail : fail.next_output;
            queue.push_back(next);
        }
    }
}

std::int32_t TermMatcher::child(std::int32_t state, unsigned char byte) const {
    if (state == kRoot) return root_next_[byte];
    const auto found = next_.find(move_key(state, byte));
    return found == next_.end() ? kNone : found->second;
}

void TermMatcher::count(std::string_view text, TermCounts& counts) const {
    counts.reset(lengths_.size());
    std::int32_t state = kRoot;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::int32_t next = child(state, byte);
        while (next == kNone && state != kRoot) {
            state = states_[static_cast<std::size_t>(state)].fail;
            next = child(state, byte);
        }
        state = next == kNone ? kRoot : next;
        const std::size_t end = i + 1;
        // Every term ending here: the state's own, then those down its output chain. For one term,
        // occurrences arrive in the order of their starts.
        std::int32_t at = states_[static_cast<std::size_t>(state)].term != kNone ? state
                                                                                : states_[static_cast<std::size_t>(state)].next_output;
        while (at != kNone) {
            const State& ending = states_[static_cast<std::size_t>(at)];
            const auto term = static_cast<std::size_t>(ending.term);
            const std::size_t start = end - lengths_[term];
            if (counts.first_at_[term] == TermCounts::npos) {
                counts.first_at_[term] = start;
                counts.touched_.push_back(term);
            }
            // The term "a a" in "a a a" counts once: the hit at 0 sets the resume point to 3, and
            // the occurrence at 2 starts before it.
            if (start >= counts.resume_at_[term] && (start == 0 || !is_word_byte(text[start - 1])) &&
                (end == text.size() || !is_word_byte(text[end]))) {
                ++counts.hits_[term];
                counts.resume_at_[term] = end;
            }
            at = ending.next_output;
        }
    }
}

}  // namespace kestrune::context_engine::edges::signals
