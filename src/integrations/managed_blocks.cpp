/*
 * Locates marked blocks line by line and rewrites the text around them. For the start/end blocks,
 * find_md_blocks yields byte ranges, which splice_md_block replaces or drops with the help of
 * cut_ranges. The managed blocks are matched over split_lines instead, giving rebuilt text or a
 * pair of line numbers.
 */
#include "integrations/managed_blocks.hpp"

#include "integrations/text_lines.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim(std::string_view line) { return util::text::trim_ascii(line); }

// A line of blanks only gives an empty view, as `substr(npos)` would throw.
std::string_view without_leading_blanks(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

}  // namespace

std::vector<BlockRange> find_md_blocks(std::string_view text, std::size_t from) {
    std::vector<BlockRange> blocks;
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t pending = kNone;  // start of the latest start-marker line not yet ended
    std::size_t begin = from;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = trim(text.substr(begin, end - begin));
        if (line == kMdBlockStart) {
            pending = begin;
        } else if (line == kMdBlockEnd && pending != kNone) {
            // `end` lies past the line feed, so the range takes its line break along. With `a`,
            // the start marker, `x` and the end marker each on an LF line, it is 2 to 50.
            blocks.push_back(BlockRange{pending, end});
            pending = kNone;
        }
        begin = end;
    }
    return blocks;
}

// Copies the gaps between the ranges: `abcdef` from 1 without 2 to 4 gives `b`, then `ef`. Ranges
// out of order would make `range.begin - at` wrap round.
std::string cut_ranges(std::string_view text, std::size_t from, const std::vector<BlockRange>& ranges) {
    std::string out;
    std::size_t at = from;
    for (const BlockRange& range : ranges) {
        out.append(text.substr(at, range.begin - at));
        at = range.end;
    }
    out.append(text.substr(at));
    return out;
}

std::string splice_md_block(std::string_view text, std::string_view body) {
    std::string out;
    // Taken off before the search, or a marker on the first line would not equal its constant; all
    // offsets below count from after it.
    if (text.starts_with(kByteOrderMark)) {
        out += kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    const std::string_view ending = line_ending_of(text);
    std::string block;
    block.append(kMdBlockStart).append(ending).append(body).append(ending).append(kMdBlockEnd);

    const std::vector<BlockRange> blocks = find_md_blocks(text);
    if (!blocks.empty()) {
        const BlockRange& first = blocks.front();
        const std::string_view old_block = text.substr(first.begin, first.end - first.begin);
        // The old block's own line break is kept, so a block that ended the text without one still
        // does.
        const std::string_view old_break = old_block.ends_with("\r\n") ? "\r\n" : old_block.ends_with('\n') ? "\n" : "";
        out.append(text.substr(0, first.begin)).append(block).append(old_break);
        out += cut_ranges(text, first.end, {blocks.begin() + 1, blocks.end()});
        return out;
    }
    if (text.empty()) {
        out.append(block).append(ending);
    } else if (text.ends_with('\n')) {
        out.append(text).append(ending).append(block).append(ending);
    } else {
        // The first ending closes the open last line and the second makes the blank one; the text
        // still ends without a line feed.
        out.append(text).append(ending).append(ending).append(block);
    }
    return out;
}

std::string remove_md_managed_block(std::string_view text) {
    const std::string_view ending = line_ending_of(text);
    std::string out;
    bool inside = false;
    // Testing `out.empty()` would not do: an empty first line leaves `out` empty, yet the next
    // line needs an ending before it.
    bool first = true;
    for (std::string_view line : split_lines(text)) {
        if (inside) {
            if (trim(line) == kMdManagedEnd) inside = false;
            continue;
        }
        if (without_leading_blanks(line).starts_with(kMdManagedStart)) {
            inside = true;
            continue;
        }
        if (!first) out += ending;
        out += line;
        first = false;
    }
    if (!out.empty() && !out.ends_with('\n')) out += ending;
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> find_hash_managed_block(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    std::optional<std::size_t> start;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string_view line = without_leading_blanks(lines[at]);
        if (line.starts_with(kHashManagedStart)) {
            start = at;
        } else if (start && line == kHashManagedEnd) {
            return std::pair{*start, at};
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
