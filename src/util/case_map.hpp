// Unicode lower-casing of UTF-8 text (full mappings, no locale), for comparisons that ignore case.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util {

// Every character in its lower-case form (a character may grow, e.g. "İ" gives "i̇"). Invalid
// sequences become U+FFFD first. Pure ASCII text takes a fast path.
std::string to_lower_unicode(std::string_view text);

}  // namespace kestrune::util
