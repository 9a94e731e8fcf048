// Does an acceptance criterion name one of a list of files? By its full path, its file name or its
// bare name stem, each only between word boundaries ("update the parser" names src/parser.rs,
// "parsers" does not). Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::receipt {

// Also known as `text_names_any_path`.
bool criterion_mentions_paths(const std::vector<std::string>& paths, std::string_view criterion);

// Unicode letters and digits, '_', '-', '.' and '/'.
bool is_path_word_char(char32_t c);
// Unicode letters and digits and '_'.
bool is_identifier_char(char32_t c);

// True when `needle` occurs in `text` with a boundary on both sides: a character the word test
// rejects, or the text's end. With the dot rule, a '.' after the needle is a boundary when nothing
// follows it or what follows is neither a letter, a digit nor '_' (so a sentence may end there).
bool contains_bounded(std::string_view text, std::string_view needle, bool (*is_word_char)(char32_t), bool dot_rule);

}  // namespace kestrune::services::receipt
