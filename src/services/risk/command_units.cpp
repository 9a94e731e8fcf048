/*
 * Turns the pieces of a split command line into units, dropping blank ones and working out each
 * joiner from the raw text between a piece and the unit before it. The segments must be in text
 * order with offsets into the same `text`, since that gap is cut out by subtraction.
 */
#include "services/risk/command_units.hpp"

#include "services/utterance_scan/command_split.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {

namespace {

// Longer operators are tested first, as `||` contains `|` and `&&` contains `&`. Where a dropped
// blank piece leaves several operators in the gap, the first test that matches decides.
UnitJoiner joiner_for(std::string_view separators) {
    if (separators.find("||") != std::string_view::npos) return UnitJoiner::OrElse;
    if (separators.find("&&") != std::string_view::npos) return UnitJoiner::AndThen;
    if (separators.find('|') != std::string_view::npos) return UnitJoiner::Pipe;
    if (separators.find(';') != std::string_view::npos) return UnitJoiner::Sequence;
    if (separators.find('\n') != std::string_view::npos) return UnitJoiner::Sequence;
    if (separators.find('&') != std::string_view::npos) return UnitJoiner::Background;
    return UnitJoiner::Sequence;
}

}  // namespace

std::vector<CommandUnit> split_command_units(std::string_view text) {
    return units_from_segments(text, utterance_scan::split_command_segments(text));
}

std::vector<CommandUnit> units_from_segments(std::string_view text,
                                             const std::vector<utterance_scan::CommandSegment>& segments) {
    std::vector<CommandUnit> units;
    for (const auto& piece : segments) {
        const std::string_view trimmed = util::text::trim_unicode(piece.text);
        if (trimmed.empty()) continue;
        const std::size_t piece_end = piece.offset + piece.text.size();
        if (units.empty()) {
            units.push_back({std::string(trimmed), piece.offset, piece_end, UnitJoiner::First});
            continue;
        }
        CommandUnit& previous = units.back();
        const std::string_view separators = text.substr(previous.end, piece.offset - previous.end);
        // `make 2>&1` split at its `&` gives `make 2>` and `1`: the gap is `&` after a `>`, so the
        // two become one unit again, re-cut from `text` to keep the `&`.
        const bool after_redirect = previous.end > 0 && (text[previous.end - 1] == '<' || text[previous.end - 1] == '>');
        if (separators == "&" && (after_redirect || piece.text.starts_with('>'))) {
            previous.end = piece_end;
            previous.text = std::string(util::text::trim_unicode(text.substr(previous.start, piece_end - previous.start)));
            continue;
        }
        units.push_back({std::string(trimmed), piece.offset, piece_end, joiner_for(separators)});
    }
    return units;
}

}  // namespace kestrune::services::risk
