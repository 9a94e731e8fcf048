// Characters a reader cannot see where they stand. A text an agent is later handed may carry words
// the developer never saw on the page: the tag block spells ASCII invisibly, the format characters
// and the other default-ignorable ones (zero-width spaces, word joiners, soft hyphens, invisible
// operators, variation selectors, the Hangul fillers) show nothing, controls and the line and
// paragraph separators hide or split what a line shows, and noncharacters, private-use and
// unassigned code points and the blank Braille pattern draw nothing a reader can tell apart. A
// text is judged by what it shows, so those that shape or break the visible letters of their
// script are seen where they do:
// - ZWJ (U+200D) between two pictographs (after an optional VS16 or skin tone), as emoji
//   sequences join them; either joiner between two letters of one script that joiners shape
//   (cursive scripts, those of the Indic syllable), marks between them aside (a Persian ZWNJ, a
//   Bengali ra-phala), after a virama (an Indic half form or chillu), or beside a letter of a
//   joining script whose form it forces (exactly one side joins towards it);
// - the zero-width space (U+200B) between two letters of scripts written without spaces (Thai,
//   Lao, Khmer, Myanmar, Tibetan, Chinese and Japanese, …): their word break;
// - the soft hyphen (U+00AD) inside a word, between two letters;
// - a variation selector once, right after a character it varies: VS15 and VS16 after an emoji,
//   Mongolian's free selectors after a Mongolian letter, the others after an ideograph;
// - the prepended concatenation marks (U+0600-U+0605, U+06DD, U+070F, U+0890, U+0891, U+08E2,
//   U+110BD, U+110CD) before the number they are drawn over;
// - the tag characters of a flag's emoji tag sequence, as the emoji standard lists them (the
//   black flag, the tag letters of England's, Scotland's or Wales's code, the cancel tag);
// - Mongolian's vowel separator (U+180E) between a letter and the final a or e it sets apart;
// - the right-to-left mark and the Arabic letter mark right after the punctuation that ends a
//   word of a right-to-left script, or right before a number that follows one on its line, where
//   they place what has no direction of its own.
// One of them twice, or anywhere else, shows nothing. Tab and LF are the two controls a text keeps.
// Pure; any thread.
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
