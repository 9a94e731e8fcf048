// Full Unicode lower-casing (the mappings that may change a text's length, final sigma included),
// for names that must compare the way a user reads them. ASCII text takes a fast path.
//
// Text that is not UTF-8 is lower-cased with its ill-formed bytes read as U+FFFD. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util::text {

std::string lower_case_full(std::string_view text);

}  // namespace kestrune::util::text
