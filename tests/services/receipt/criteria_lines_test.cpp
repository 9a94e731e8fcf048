// Acceptance criteria as the judgement numbers them: one per line, markers stripped (twice at
// most), lines holding two or more numbered items cut at each, Unicode spaces and digits
// recognised as the regex layer's Unicode classes give them.
#include "services/receipt/criteria_lines.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt {
namespace {

using Lines = std::vector<std::string>;

TEST(CriteriaLines, PatternTable) {
    const struct {
        std::string text;
        Lines expected;
    } cases[] = {
        {"", {}},
        {"\n  \n\t\n", {}},
        {"- [ ] write the parser", {"write the parser"}},
        {"1. [x] write the parser", {"write the parser"}},
        {"- [ ] 2. write the parser", {"2. write the parser"}},
        {"1. alpha 2) beta 3. gamma", {"alpha", "beta", "gamma"}},
        {"see items 1. first part 2. second part", {"see items", "first part", "second part"}},
        {"only 1. once here", {"only 1. once here"}},
        {"1.5 word", {"5 word"}},
        {"**bold** text", {"bold** text"}},
        {"3.", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb", {"a\rb"}},
        {"1.. no 2.. split", {". no 2.. split"}},  // neither word is an inline marker
        {"last word 1.", {"last word 1."}},
        {"* one\n• two\n[X] three\n10) four", {"one", "two", "three", "four"}},
        // U+00A0 is white space for both the trim and the pattern's \s.
        {"\u00A0-\u00A0no-break spaced\u00A0", {"no-break spaced"}},
        // Arabic-Indic digits are \d for the pattern, but inline markers need ASCII digits.
        {"\u0661\u0662. first", {"first"}},
        {"\u0661. a \u0662. b", {"a \u0662. b"}},
        // A no-break space separates words when inline markers are looked for.
        {"1.\u00A0a\u00A02.\u00A0b", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_acceptance_criteria(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestrune::services::receipt
