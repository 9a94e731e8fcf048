/*
 * Splits each name at the separator and follows one hash map entry per piece, keyed by parent node
 * and piece, with node numbers indexing the flags that mark where an inserted name ends.
 */
#include "context_engine/topology/separated_prefixes.hpp"

#include <functional>

namespace kestrune::context_engine::topology {

// The single flag is the root, node 0, so the first child gets number 1.
SeparatedPrefixSet::SeparatedPrefixSet(char separator) : separator_(separator), is_member_{false} {}

std::size_t SeparatedPrefixSet::StepHash::operator()(const Step& step) const {
    return std::hash<std::string_view>{}(step.piece) ^ (step.parent * 0x9E3779B97F4A7C15ull);
}

void SeparatedPrefixSet::insert(std::string_view name) {
    std::size_t node = 0;
    std::size_t position = 0;
    for (;;) {
        const std::size_t end = name.find(separator_, position);
        const std::string_view piece = name.substr(position, end == std::string_view::npos ? end : end - position);
        if (const auto found = children_.find(Step{node, piece}); found != children_.end()) {
            node = found->second;
        } else {
            // The map key must view this stored copy, because `name` belongs to the caller; a
            // deque keeps its elements in place as it grows.
            const std::string_view owned = pieces_.emplace_back(piece);
            const std::size_t child = is_member_.size();
            is_member_.push_back(false);
            children_.emplace(Step{node, owned}, child);
            node = child;
        }
        if (end == std::string_view::npos) break;
        position = end + 1;
    }
    // Inserting a name twice counts it once.
    if (!is_member_[node]) {
        is_member_[node] = true;
        ++members_;
    }
}

bool SeparatedPrefixSet::covers(std::string_view text) const {
    std::size_t node = 0;
    std::size_t position = 0;
    for (;;) {
        const std::size_t end = text.find(separator_, position);
        const std::string_view piece = text.substr(position, end == std::string_view::npos ? end : end - position);
        const auto found = children_.find(Step{node, piece});
        if (found == children_.end()) return false;
        node = found->second;
        // A member here is the whole text, or a prefix of it that the separator follows.
        if (is_member_[node]) return true;
        // The text ran out above every member on its path: with only "com.acme" inserted, "com" is
        // not covered.
        if (end == std::string_view::npos) return false;
        position = end + 1;
    }
}

}  // namespace kestrune::context_engine::topology
