// Cutting a context node's markdown content into pieces an agent can ask for one at a time:
// fixed-size pages of characters, an outline of its sections with a size estimate each, and the
// text of chosen sections. Pure text work: no state, no errors of its own.
//
// A section starts at a heading of level 1 or 2 (one or two '#' and a space, outside blocks
// fenced by lines that start with three backticks). The only level-1 heading of a content ends at
// the next heading of either level; every other section ends at the next heading of its level or
// a higher one, so with several level-1 headings their bodies hold their level-2 sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::context {

// Page length in characters (code points), not bytes.
inline constexpr std::size_t kNodePageChars = 8192;

struct NodePage {
    std::string text;
    std::size_t page_count = 1;
};

struct NodeSection {
    std::string section_id;
    std::string heading;
    int level = 1;
    // The heading line and the lines after it up to the section's end, joined with "\n".
    std::string body;
};

struct NodeSections {
    std::string preamble;
    std::vector<NodeSection> sections;
};

struct OutlineEntry {
    std::string section_id;
    std::string heading;
    int level = 1;
    // Characters of the section's body divided by 4, rounded up.
    std::uint64_t approx_tokens = 0;
};

struct NodeOutline {
    std::string preamble;
    std::vector<OutlineEntry> entries;
};

// Page `index` (from 0), or nullopt at or past the page count. Empty content has one empty page.
std::optional<NodePage> page_node_content(std::string_view content, std::uint64_t index);

NodeSections parse_node_sections(std::string_view content);

// Nullopt when the content has no section.
std::optional<NodeOutline> outline_node_content(std::string_view content);

// The bodies of the requested sections in document order, each once, joined by a blank line. An
// empty request gives the empty text. When a requested id is not a section id (exact, case
// included), the failure value is every section id of the content in document order.
std::expected<std::string, std::vector<std::string>> select_node_sections(std::string_view content,
                                                                           std::span<const std::string> ids);

}  // namespace kestrune::services::context
