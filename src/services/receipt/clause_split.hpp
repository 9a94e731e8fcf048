// Cutting a free text (a project's constraint) into clauses, so the rules scan reads each clause on
// its own. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::receipt {

// The text with each thousands separator inside a number removed: a digit, a comma and three
// digits not followed by a letter, digit or underscore read as the digits alone ("1,000" gives
// "1000"). Digits of any script count. Matches are taken left to right and do not overlap, so
// "1,000,000" gives "1000,000"; "12,3456" is left as it is.
std::string without_thousands_separators(std::string_view text);

// The clauses of a text: thousands separators removed, then cut at '.', ';', ',' and line feeds.
// Every piece is kept, untrimmed and in order (a carriage return stays at the end of its piece;
// "a." gives "a" and an empty last piece).
std::vector<std::string> split_into_clauses(std::string_view text);

}  // namespace kestrune::services::receipt
