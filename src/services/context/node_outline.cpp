/*
 * Cuts a node's text into fixed-size pages, or into sections opened by level-1 and level-2
 * headings. Sectioning splits the text into lines, finds the headings outside code fences, works
 * out where each section ends and gives each an id derived from its title. The outline and the
 * section selection both build on that one parse, so an id listed by the first is accepted by the
 * second as long as the content is unchanged. The line views point into the caller's content,
 * which must outlive the parse.
 */
#include "services/context/node_outline.hpp"

#include <map>
#include <unordered_map>

#include "util/case_map.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::context {
namespace {

namespace text = util::text;

// Lines split at "\n" with one "\r" before it dropped; a final line break makes no empty line.
std::vector<std::string_view> split_lines(std::string_view content) {
    // Empty lines are kept, so indexes match the text's own lines: "a\r\n\nb" gives "a", "" and
    // "b". A last line without "\n" is taken as it is, with any "\r" it ends in.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t nl = content.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        std::string_view line = content.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

std::string join_lines(std::span<const std::string_view> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

struct Heading {
    // Stays 0 until find_headings fills it in, since heading_of sees one line without its
    // position.
    std::size_t line = 0;
    int level = 1;
    std::string title;
};

// The heading level and title of a line that opens a section; nullopt for any other line.
std::optional<Heading> heading_of(std::string_view trimmed) {
    std::size_t hashes = 0;
    while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
    // A space must follow the hashes, so "#tag" and a bare "#" are plain text, as are three or
    // more hashes. "# " alone passes and has an empty title.
    if (hashes < 1 || hashes > 2 || hashes >= trimmed.size() || trimmed[hashes] != ' ') return std::nullopt;
    return Heading{0, static_cast<int>(hashes), std::string(text::trim_unicode(trimmed.substr(hashes + 1)))};
}

// Lower-cased, ASCII letters and digits kept, white space and '-' as '-', everything else
// dropped, '-' trimmed from both ends (inner runs stay).
std::string slug_of(std::string_view title) {
    // Example: "API & Usage" becomes "api--usage", because both spaces turn into '-' and the '&'
    // vanishes. A title with no ASCII letter or digit gives an empty slug.
    const std::string lower = util::to_lower_unicode(title);
    std::string slug;
    for (std::size_t pos = 0; pos < lower.size();) {
        const auto ch = text::char_at(lower, pos);
        pos += ch.length;
        const char32_t c = ch.value;
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
            slug.push_back(static_cast<char>(c));
        } else if (c == U'-' || text::is_unicode_space(c)) {
            slug.push_back('-');
        }
    }
    const std::size_t first = slug.find_first_not_of('-');
    if (first == std::string::npos) return {};
    return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::vector<Heading> find_headings(std::span<const std::string_view> lines) {
    std::vector<Heading> headings;
    bool fenced = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = text::trim_unicode_start(lines[i]);
        // The fence line itself is skipped, and '#' lines inside a fence, such as shell comments,
        // open no section. A fence that is never closed hides the headings after it.
        if (trimmed.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        if (auto heading = heading_of(trimmed)) {
            heading->line = i;
            headings.push_back(std::move(*heading));
        }
    }
    return headings;
}

}  // namespace

std::optional<NodePage> page_node_content(std::string_view content, std::uint64_t index) {
    const std::size_t chars = text::count_chars(content);
    // Rounds up, and gives empty content one empty page, so index 0 is valid for any content.
    const std::size_t page_count = chars == 0 ? 1 : (chars + kNodePageChars - 1) / kNodePageChars;
    // This test also bounds the multiplication below: for an index in range the product is at most
    // the character count.
    if (index >= page_count) return std::nullopt;
    // Walk by characters so a page never splits one, whatever its byte length.
    const std::size_t first_char = static_cast<std::size_t>(index) * kNodePageChars;
    std::size_t pos = 0;
    for (std::size_t n = 0; n < first_char && pos < content.size(); ++n) pos += text::char_at(content, pos).length;
    std::size_t end = pos;
    for (std::size_t n = 0; n < kNodePageChars && end < content.size(); ++n) end += text::char_at(content, end).length;
    return NodePage{std::string(content.substr(pos, end - pos)), page_count};
}

NodeSections parse_node_sections(std::string_view content) {
    const std::vector<std::string_view> lines = split_lines(content);
    std::vector<Heading> headings = find_headings(lines);

    NodeSections result;
    // Without headings the whole text is the preamble and there are no sections.
    const std::size_t preamble_end = headings.empty() ? lines.size() : headings.front().line;
    result.preamble = join_lines(std::span(lines).first(preamble_end));
    if (headings.empty()) return result;

    std::size_t level_one = 0;
    for (const auto& heading : headings) level_one += heading.level == 1 ? 1 : 0;

    // Ends from the back in one pass: the next heading of any level, and the next level-1 one.
    std::vector<std::size_t> ends(headings.size(), lines.size());
    std::size_t next_any = lines.size();
    std::size_t next_level_one = lines.size();
    for (std::size_t i = headings.size(); i-- > 0;) {
        const bool reaches_any = headings[i].level == 2 || level_one == 1;
        ends[i] = reaches_any ? next_any : next_level_one;
        // Updated after the end is set, so a heading never ends at its own line.
        next_any = headings[i].line;
        if (headings[i].level == 1) next_level_one = headings[i].line;
    }

    std::map<std::string, std::size_t> repeats;
    result.sections.reserve(headings.size());
    for (std::size_t i = 0; i < headings.size(); ++i) {
        std::string slug = slug_of(headings[i].title);
        // Counts earlier uses of the same slug: three "Setup" headings get "setup", "setup-1" and
        // "setup-2". The count is per slug, so a heading titled "Setup 1" also yields "setup-1".
        // An empty slug gives "" first and then "-1".
        std::size_t& seen = repeats[slug];
        std::string id = seen == 0 ? slug : slug + "-" + std::to_string(seen);
        ++seen;
        const std::size_t start = headings[i].line;
        result.sections.push_back(NodeSection{std::move(id), std::move(headings[i].title), headings[i].level,
                                              join_lines(std::span(lines).subspan(start, ends[i] - start))});
    }
    return result;
}

std::optional<NodeOutline> outline_node_content(std::string_view content) {
    NodeSections parsed = parse_node_sections(content);
    if (parsed.sections.empty()) return std::nullopt;
    NodeOutline outline{std::move(parsed.preamble), {}};
    outline.entries.reserve(parsed.sections.size());
    for (auto& section : parsed.sections) {
        const std::uint64_t chars = text::count_chars(section.body);
        // The last field is a quarter of the body's characters, rounded up: 9 characters give 3.
        outline.entries.push_back(
            OutlineEntry{std::move(section.section_id), std::move(section.heading), section.level, (chars + 3) / 4});
    }
    return outline;
}

std::expected<std::string, std::vector<std::string>> select_node_sections(std::string_view content,
                                                                           std::span<const std::string> ids) {
    if (ids.empty()) return std::string();
    NodeSections parsed = parse_node_sections(content);
    // Sections by id (an id may name more than one), so long requests stay linear.
    std::unordered_multimap<std::string_view, std::size_t> by_id;
    for (std::size_t i = 0; i < parsed.sections.size(); ++i) by_id.emplace(parsed.sections[i].section_id, i);
    std::vector<bool> wanted(parsed.sections.size(), false);
    for (const auto& id : ids) {
        const auto [first, last] = by_id.equal_range(id);
        // Marking instead of appending makes a repeated id harmless and yields the sections in
        // document order, whatever order was requested.
        for (auto it = first; it != last; ++it) wanted[it->second] = true;
        // One unknown id fails the whole request, and the error lists the ids that exist. Moving
        // the ids out spoils the map's keys, which is acceptable because the function returns at
        // once.
        if (first == last) {
            std::vector<std::string> all;
            all.reserve(parsed.sections.size());
            for (auto& section : parsed.sections) all.push_back(std::move(section.section_id));
            return std::unexpected(std::move(all));
        }
    }
    std::string joined;
    bool first = true;
    for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
        if (!wanted[i]) continue;
        // The separator depends on a flag and not on `joined` being empty, so it goes strictly
        // between selected sections.
        if (!first) joined.append("\n\n");
        joined.append(parsed.sections[i].body);
        first = false;
    }
    return joined;
}

}  // namespace kestrune::services::context
