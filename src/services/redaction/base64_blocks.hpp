// Base64 as people paste it: runs of one alphabet, and runs wrapped over lines as the `base64`
// tool (76 columns), PEM bodies (64) and mail or diff quoting print them. A wrapped block is read
// as the one run it was before it was wrapped, since each of its lines alone decodes to a piece
// of the secret that no rule can tell from noise. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::redaction {

// `[A-Za-z0-9+/_-]`: both alphabets.
bool is_base64_char(char c);

// The text a run of one base64 alphabet spells, when it is printable UTF-8 (line breaks and tabs
// allowed); none otherwise.
std::optional<std::string> printable_base64(std::string_view run);

// A run of base64 characters `[begin, end)` of a text.
struct Base64Run {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A run and the lines that continue it: each further line holds one run as wide as the first
// (the last may be narrower and padded), reached over a line break (LF, CRLF, or their JSON
// escapes) with blanks, quotes and ">" quoting around it.
struct WrappedBlock {
    std::vector<Base64Run> lines;  // the first run included
    std::size_t end = 0;           // after the last line's run and its "=" padding
};

// The block that the run `first` of `text` opens; none when no line continues it (or the run
// is padded, which ends a base64 text).
std::optional<WrappedBlock> wrapped_block(std::string_view text, Base64Run first);

// A base64 text the block may have been before it was wrapped, and where its stretch of the
// text ends.
struct UnwrappedForm {
    std::string base64;
    std::size_t end = 0;
};

// The forms to try, in order: the block's runs joined; when every line begins with the same diff
// marker ("+" or "-", which the alphabets hold too), joined without it; and, when the last line is
// narrower than the others, each of those without that line, which may be the first word of the
// text after the block.
std::vector<UnwrappedForm> unwrapped_forms(std::string_view text, const WrappedBlock& block);

}  // namespace kestrune::services::redaction
