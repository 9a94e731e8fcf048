/*
 * Checks splitting a text one piece at a time until an empty optional ends the walk; n separators
 * give n + 1 pieces.
 */
#include "util/split_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::util {
namespace {

// Step is a callable that takes the splitter by reference and returns an optional piece.
template <typename Step>
std::vector<std::string> all_pieces(std::string_view text, char separator, Step step) {
    SplitPieces pieces(text, separator);
    std::vector<std::string> out;
    while (auto piece = step(pieces)) out.emplace_back(*piece);
    return out;
}

using Pieces = std::vector<std::string>;

TEST(SplitStepsTest, EveryPieceIsSeenTrimmedEmptyOnesIncluded) {
    const struct {
        std::string_view text;
        Pieces trimmed;
    } cases[] = {
        {"a, b,,C", {"a", "b", "", "C"}},
        {"", {""}},
        {",", {"", ""}},
        {"\u00A0x\u3000,ÉTÉ", {"x", "ÉTÉ"}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_pieces(c.text, ',', split_next_trimmed), c.trimmed) << c.text;
    // An empty last piece and the end are different answers: "" comes first, then nullopt.
    SplitPieces pieces("a;", ';');
    EXPECT_EQ(pieces.next(), "a");
    EXPECT_EQ(pieces.next(), "");
    EXPECT_EQ(pieces.next(), std::nullopt);
}

}  // namespace
}  // namespace kestrune::util
