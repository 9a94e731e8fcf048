// The texts of a send-back: the human comment that hands a ticket back to its agent, the capped
// bullet list it is made of, and the test with which the receipt build recognises such a comment
// (it is the program's own words, not the developer's, so it is kept out of the ticket's text).
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::receipt {

// The first line of every send-back comment (26 bytes).
inline constexpr std::string_view kSendBackLine = "Sent back by drift review.";
// Entries of a bullet list before the rest is summed up in "- and N more".
inline constexpr std::size_t kBulletListCap = 50;
// A command is shown with at most this many characters (Unicode scalar values), then "…".
inline constexpr std::size_t kSendBackCommandChars = 200;

// "\n- entry" for each of the first 50 entries, then "\n- and N more" when there are more; an
// empty list gives an empty text.
std::string capped_bullet_list(const std::vector<std::string>& entries);

// kSendBackLine, then the files section (when there are files) and the commands section (when
// there are commands), each a capped bullet list; long commands are cut.
std::string send_back_text(const std::vector<std::string>& files, const std::vector<std::string>& commands);

// Whether the comment's first line (up to the first LF, one CR before it dropped) is exactly
// kSendBackLine. An empty text is not.
bool is_send_back_comment(std::string_view text);

}  // namespace kestrune::services::receipt
