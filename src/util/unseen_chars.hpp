// Characters a reader cannot see where they stand. A text an agent is later handed may carry words
// the developer never saw on the page: the tag block spells ASCII invisibly, the format characters
// and the other default-ignorable ones (zero-width spaces, word joiners, soft hyphens, invisible
// operators, variation selectors, the Hangul fillers) show nothing, and controls and the line and
// paragraph separators hide or split what a line shows. A text is judged by what it shows, so the
// few of them that change what a script or an emoji looks like are seen where they do:
// - ZWJ (U+200D) between two pictographs (after an optional VS16 or skin tone), as emoji
//   sequences join them, or beside a letter of a joining script whose form it forces (exactly one
//   side joins towards it), or after a virama (an Indic half form or chillu);
// - ZWNJ (U+200C) between two letters of a joining script that would otherwise join, or after a
//   virama before a letter (an explicit virama instead of a conjunct);
// - VS15 and VS16 (U+FE0E, U+FE0F) once, right after a character that has an emoji presentation;
// - the prepended concatenation marks (U+0600-U+0605, U+06DD, U+070F, U+0890, U+0891, U+08E2,
//   U+110BD, U+110CD): format characters that are drawn.
// Tab and LF are the two controls a text keeps. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util {

// The first character of `text` a reader cannot see where it stands, or none. Bytes that are no
// UTF-8 are not characters here (they are read as U+FFFD, which shows).
std::optional<char32_t> first_unseen_char(std::string_view text);

// `text` without the characters `first_unseen_char` would name; the rest as it stands.
std::string without_unseen_chars(std::string_view text);

}  // namespace kestrune::util
