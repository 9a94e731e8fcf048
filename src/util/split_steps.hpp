// Stepping through the pieces of a text cut at one separator character, for readers of lists
// written by people ("a, b,,c"). Every piece is seen, empty ones included; an empty text is one
// empty piece.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util {

class SplitPieces {
public:
    SplitPieces(std::string_view text, char separator) : rest_(text), separator_(separator) {}
    // The next piece, or none once the text is used up.
    std::optional<std::string_view> next();

private:
    std::string_view rest_;
    char separator_;
    bool done_ = false;
};

// The next piece (empty ones included) without surrounding Unicode white space.
std::optional<std::string> split_next_trimmed(SplitPieces& pieces);

}  // namespace kestrune::util
