// Unicode character classes for hand-written scanners: letters (the Alphabetic property) and
// numbers (general categories Nd, Nl, No). ASCII is answered without a table look-up.
#pragma once

namespace kestrune::util {

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
// Alphabetic or numeric.
bool is_alphanumeric(char32_t c);

}  // namespace kestrune::util
