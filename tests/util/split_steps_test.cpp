#include "util/split_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::util {
namespace {

template <typename Step>
std::vector<std::string> all_pieces(std::string_view text, char separator, Step step) {
    SplitPieces pieces(text, separator);
    std::vector<std::string> out;
    while (auto piece = step(pieces)) out.emplace_back(*piece);
    return out;
}

using Pieces = std::vector<std::string>;

TEST(SplitStepsTest, EachStepSeesThePiecesItShould) {
    const struct {
        std::string_view text;
        Pieces non_empty;
        Pieces trimmed;
        Pieces lowered;
    } cases[] = {
        {"a, b,,C", {"a", " b", "C"}, {"a", "b", "", "C"}, {"a", " b", "", "c"}},
        {"", {}, {""}, {""}},
        {",", {}, {"", ""}, {"", ""}},
        {"\u00A0x\u3000,ÉTÉ", {"\u00A0x\u3000", "ÉTÉ"}, {"x", "ÉTÉ"}, {"\u00A0x\u3000", "été"}},
        {"İ", {"İ"}, {"İ"}, {"i\u0307"}},  // full mapping: the dotted capital I grows a combining dot
    };
    for (const auto& c : cases) {
        EXPECT_EQ(all_pieces(c.text, ',', split_next), c.non_empty) << c.text;
        EXPECT_EQ(all_pieces(c.text, ',', split_next_trimmed), c.trimmed) << c.text;
        EXPECT_EQ(all_pieces(c.text, ',', split_next_lowercase), c.lowered) << c.text;
    }
}

TEST(SplitStepsTest, StepsMayBeMixedOnOneText) {
    SplitPieces pieces("KEY = Value;; next ", ';');
    EXPECT_EQ(split_next_lowercase(pieces), "key = value");
    EXPECT_EQ(split_next(pieces), " next ");  // the empty piece between the separators is passed over
    EXPECT_EQ(split_next_trimmed(pieces), std::nullopt);
    EXPECT_EQ(pieces.next(), std::nullopt);
}

}  // namespace
}  // namespace kestrune::util
