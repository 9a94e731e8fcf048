/*
 * Lower-cases ASCII directly and sends other text through ICU's UTF-16 strings and back.
 */
#include "util/case_map.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/text.hpp"

namespace kestrune::util {

std::string to_lower_unicode(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return text::to_lower_ascii(text);
    const std::string valid = text::to_utf8_lossy(text);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale keeps the result independent of the system's language, such as Turkish with
    // its dotless i.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

}  // namespace kestrune::util
