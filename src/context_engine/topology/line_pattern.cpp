/*
 * Searches single lines with one regex and holds the current match so its groups can be read
 * afterwards. Once a search gives up, later calls return before running the regex.
 */
#include "context_engine/topology/line_pattern.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

namespace kestrune::context_engine::topology {

bool LinePattern::search(std::string_view line) {
    // Cleared before the early return, so `group` cannot answer from an earlier line.
    match_.reset();
    if (gave_up_) return false;
    line_ = line;
    match_.emplace(regex_, line, util::TextIs::ValidUtf8);
    const util::SearchStatus status = match_->next();
    if (status == util::SearchStatus::Found) return true;
    match_.reset();
    if (status == util::SearchStatus::GaveUp) {
        gave_up_ = true;
        note_regex_give_up(path_);
    }
    return false;
}

std::optional<std::string_view> LinePattern::group(std::size_t n) const {
    if (!match_) return std::nullopt;
    const auto span = match_->group(n);
    if (!span) return std::nullopt;
    return line_.substr(span->begin, span->end - span->begin);
}

}  // namespace kestrune::context_engine::topology
