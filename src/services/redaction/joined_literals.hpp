// One string written as several literals: joined by "+" (`"AKIA…" + "…"`), or adjacent, on one
// line or continued on the next (`"abc"⏎    "def"`, as Python and C join them). Whoever runs the
// code reads one value, so the rules must too: the joined view holds the text with each chain of
// literals read as the one literal it makes (its first opening quote, every piece's value, its
// last closing quote), and maps each of its bytes back to the text. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::redaction {

struct JoinedView {
    std::string text;
    // For each byte of `text`, where its spelling begins and ends in the source text.
    std::vector<std::size_t> from;
    std::vector<std::size_t> to;
    // Where each chain's joined value lies in `text`, in order.
    std::vector<std::pair<std::size_t, std::size_t>> values;
};

// None when the text joins no literals.
std::optional<JoinedView> joined_literals_view(std::string_view text);

}  // namespace kestrune::services::redaction
