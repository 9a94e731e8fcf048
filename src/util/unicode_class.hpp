// Unicode character classes that the standard library lacks, read from ICU's tables.
#pragma once

namespace kestrune::util {

// A letter or digit in the Unicode sense: the Alphabetic property, or a number of category Nd, Nl
// or No. ASCII takes a fast path.
bool is_alphanumeric(char32_t c);

// A decimal digit of any script (category Nd), what a Unicode-aware `\d` matches.
bool is_decimal_digit(char32_t c);

}  // namespace kestrune::util
