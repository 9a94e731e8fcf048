// Texts a reader of the page cannot see, for tests of the roads that must leave them out.
#pragma once

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace kestrune::testing {

// `ascii` in the tag block's invisible twins of ASCII: what a model reads and a reader does not.
inline std::string tag_spelt(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) util::text::append_utf8(out, 0xE0000 + static_cast<unsigned char>(c));
    return out;
}

}  // namespace kestrune::testing
