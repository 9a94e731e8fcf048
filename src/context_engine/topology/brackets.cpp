#include "context_engine/topology/brackets.hpp"

#include <algorithm>

namespace kestrune::context_engine::topology {
namespace {

bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }

}  // namespace

BracketTree::BracketTree(std::string_view code) : size_(code.size()), depth_(code.size() + 1, 0) {
    std::vector<std::size_t> open;  // indexes into openers_ waiting for a closer
    for (std::size_t i = 0; i < code.size(); ++i) {
        const auto depth = static_cast<std::uint32_t>(open.size());
        depth_[i] = depth;
        const char c = code[i];
        if (is_opener(c)) {
            openers_by_level_.push_back({depth, openers_.size()});
            openers_.push_back({i, code.size(), open.empty() ? std::nullopt : std::optional(open.back())});
            open.push_back(openers_.size() - 1);
        } else if (is_closer(c)) {
            closers_by_level_.push_back({depth, i});
            if (!open.empty()) {
                openers_[open.back()].closer = i;
                open.pop_back();
            }
        } else if (c == ';') {
            semicolons_by_level_.push_back({depth, i});
        }
    }
    depth_[code.size()] = static_cast<std::uint32_t>(open.size());
    std::sort(openers_by_level_.begin(), openers_by_level_.end());
    std::sort(closers_by_level_.begin(), closers_by_level_.end());
    std::sort(semicolons_by_level_.begin(), semicolons_by_level_.end());
}

std::optional<std::size_t> BracketTree::opener_index(std::size_t at) const {
    const auto it = std::lower_bound(openers_.begin(), openers_.end(), at,
                                     [](const Opener& o, std::size_t offset) { return o.at < offset; });
    if (it == openers_.end() || it->at != at) return std::nullopt;
    return static_cast<std::size_t>(it - openers_.begin());
}

std::size_t BracketTree::closer_of(std::size_t at) const {
    const auto index = opener_index(at);
    return index ? openers_[*index].closer : size_;
}

std::optional<std::size_t> BracketTree::enclosing(std::size_t p) const {
    const std::uint32_t depth = depth_[std::min(p, size_)];
    if (depth == 0) return std::nullopt;
    // The opener pushed as the depth-th one and not yet popped is the last one at that level
    // before `p`: a later one at the same level would have needed it closed first.
    const auto before = static_cast<std::size_t>(
        std::lower_bound(openers_.begin(), openers_.end(), p, [](const Opener& o, std::size_t offset) { return o.at < offset; }) -
        openers_.begin());
    const auto it = std::lower_bound(openers_by_level_.begin(), openers_by_level_.end(), Leveled{depth - 1, before});
    if (it == openers_by_level_.begin()) return std::nullopt;
    const Leveled& found = *std::prev(it);
    if (found.depth != depth - 1) return std::nullopt;
    return found.at;
}

std::optional<std::size_t> BracketTree::first_at_level(const std::vector<Leveled>& list, std::size_t from) const {
    const std::uint32_t depth = depth_[from];
    const auto it = std::lower_bound(list.begin(), list.end(), Leveled{depth, from});
    if (it == list.end() || it->depth != depth) return std::nullopt;
    return it->at;
}

std::optional<std::size_t> BracketTree::last_at_level(const std::vector<Leveled>& list, std::size_t p) const {
    const std::uint32_t depth = depth_[p];
    const auto it = std::upper_bound(list.begin(), list.end(), Leveled{depth, p});
    if (it == list.begin() || std::prev(it)->depth != depth) return std::nullopt;
    return std::prev(it)->at;
}

// Between `from` and the first stop at its own level the depth never falls below that level
// (only such a stop could lower it), so the first stop recorded at that level is the answer.
std::size_t BracketTree::level_end(std::size_t from) const {
    if (from >= size_) return size_;
    return first_at_level(closers_by_level_, from).value_or(size_);
}

std::size_t BracketTree::statement_end(std::size_t from) const {
    if (from >= size_) return size_;
    const std::size_t closer = first_at_level(closers_by_level_, from).value_or(size_);
    return std::min(closer, first_at_level(semicolons_by_level_, from).value_or(size_));
}

std::optional<std::size_t> BracketTree::last_stop_at_level(std::size_t p) const {
    if (p >= size_) return std::nullopt;
    const auto closer = last_at_level(closers_by_level_, p);
    const auto semicolon = last_at_level(semicolons_by_level_, p);
    if (!closer) return semicolon;
    if (!semicolon) return closer;
    return std::max(*closer, *semicolon);
}

std::vector<std::optional<std::size_t>> first_brace_or_semicolon_outside_parens(std::string_view code,
                                                                                const std::vector<std::size_t>& starts) {
    // A count that never goes below zero, started at s, is zero at i exactly when the plain running
    // sum at i is the lowest it has been since s. Waiting starts are kept in groups by that lowest
    // sum (higher for later starts); a stop answers the top group when its lowest sum is the current
    // one, and a fall of the sum lowers the top group's minimum, merging it with the one below when
    // they meet. Each start is pushed and answered once.
    struct Group {
        std::int64_t lowest;
        std::size_t first;  // its first entry in `waiting`
    };
    std::vector<std::optional<std::size_t>> answers(starts.size());
    std::vector<std::size_t> waiting;  // indexes into `starts`
    std::vector<Group> groups;
    std::int64_t sum = 0;
    std::size_t next_start = 0;
    for (std::size_t i = 0; i < code.size() && (next_start < starts.size() || !waiting.empty()); ++i) {
        while (next_start < starts.size() && starts[next_start] <= i) {
            waiting.push_back(next_start++);
            if (groups.empty() || groups.back().lowest < sum) groups.push_back({sum, waiting.size() - 1});
        }
        const char c = code[i];
        if (c == '(' || c == '[') {
            ++sum;
        } else if (c == ')' || c == ']') {
            --sum;
            if (!groups.empty() && groups.back().lowest > sum) {
                groups.back().lowest = sum;
                if (groups.size() >= 2 && groups[groups.size() - 2].lowest == sum) groups.pop_back();
            }
        } else if ((c == '{' || c == ';') && !groups.empty() && groups.back().lowest == sum) {
            for (std::size_t k = groups.back().first; k < waiting.size(); ++k) answers[waiting[k]] = i;
            waiting.resize(groups.back().first);
            groups.pop_back();
        }
    }
    return answers;
}

}  // namespace kestrune::context_engine::topology
