// Kestrune's one marked block inside markdown files that also belong to the developer (the GitHub
// Copilot instructions, the Antigravity rules): the block runs from a line that reads exactly
// "<!-- kestrune:start -->" to a line that reads exactly "<!-- kestrune:end -->" (white space
// around either is ignored, so an indented marker or one ended by CR LF counts; a marker inside a
// longer line does not). Nothing outside the block is ever changed.
//
// Broken markers never fail: a stray end marker stays text, an unmatched start marker stays in the
// file and a new block is appended after it, and a block always starts at the last start marker
// before its end marker.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations::recorder {

inline constexpr std::string_view kMdBlockStart = "<!-- kestrune:start -->";
inline constexpr std::string_view kMdBlockEnd = "<!-- kestrune:end -->";

// Byte offsets: the start-marker line's first byte to the byte after the end-marker line (its line
// feed included when it has one).
struct MdBlockRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const MdBlockRange&) const = default;
};

// The blocks at or after `from` (a character boundary), in text order.
std::vector<MdBlockRange> find_md_blocks(std::string_view text, std::size_t from = 0);

// The text from `from` to its end with `ranges` (in order, not overlapping, at or after `from`)
// left out.
std::string cut_ranges(std::string_view text, std::size_t from, const std::vector<MdBlockRange>& ranges);

// The text with Kestrune's block holding `body`: the first block replaced in place (later ones
// removed), or a new block appended after a blank line. The file's line ending (CR LF when its
// first line feed follows a CR) is used for the block, and a byte-order mark stays in front.
// Splicing the same body again gives the same text.
std::string splice_md_block(std::string_view text, std::string_view body);

// The text of a file inside the project root; none when it does not exist. A path outside the
// root or through a link, and any other read failure, is an input/output error naming the path.
IntegrationResult<std::optional<std::string>> read_text_in_root(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);

}  // namespace kestrune::integrations::recorder
