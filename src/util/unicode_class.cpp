/*
 * Tells whether a code point is alphanumeric or a decimal digit, with plain range checks below
 * 0x80 and ICU's tables above; both functions are stateless.
 */
#include "util/unicode_class.hpp"

#include <unicode/uchar.h>

namespace kestrune::util {

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto u = static_cast<UChar32>(c);
    // Alphabetic also covers combining vowel signs, which the number categories below would miss.
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

}  // namespace kestrune::util
