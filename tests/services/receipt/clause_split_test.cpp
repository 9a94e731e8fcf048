// Cutting constraint texts into clauses: thousands separators joined left to right without
// overlap (digits of any script, a word boundary after the third digit), pieces kept untrimmed.
#include "services/receipt/clause_split.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::services::receipt::clause_split_test {
namespace {

using Strings = std::vector<std::string>;

TEST(ClauseSplit, ThousandsSeparatorsAreJoinedLeftToRightWithoutOverlap) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Keep functions under 1,000 lines", "Keep functions under 1000 lines"},
        {"1,000,000", "1000,000"},
        {"12,3456", "12,3456"},             // a digit after the third one: no boundary
        {"1,000_000", "1,000_000"},         // an underscore is a word character
        {"1,000x", "1,000x"},               // and so is a letter
        {"1,000-2,500.", "1000-2500."},     // punctuation is a boundary
        {"1,00", "1,00"},                   // too few digits
        {",000 and 1, 000", ",000 and 1, 000"},
        {"\u0661,\u0662\u0663\u0664 lines", "\u0661\u0662\u0663\u0664 lines"},  // Arabic-Indic digits
        {"\u0661,000\u00e9", "\u0661,000\u00e9"},                                 // é is a letter
        {"9,999\xff", "9999\xff"},                                               // invalid UTF-8 is no word
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(without_thousands_separators(text), expected) << text;
}

TEST(ClauseSplit, TextIsCutAtStopsSemicolonsCommasAndLineFeedsKeepingEveryPiece) {
    const std::pair<std::string_view, Strings> cases[] = {
        {"Rename the module. Update tests; done", {"Rename the module", " Update tests", " done"}},
        {"Keep functions under 1,000 lines", {"Keep functions under 1000 lines"}},
        {"1,000,000", {"1000", "000"}},
        {"3.5", {"3", "5"}},
        {"first\r\nsecond\r", {"first\r", "second\r"}},
        {"ends with a stop.", {"ends with a stop", ""}},
        {",,", {"", "", ""}},
        {"", {""}},
    };
    for (const auto& [text, clauses] : cases) EXPECT_EQ(split_into_clauses(text), clauses) << text;
}

}  // namespace
}  // namespace kestrune::services::receipt::clause_split_test
