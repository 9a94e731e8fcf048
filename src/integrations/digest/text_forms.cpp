/*
 * Works on valid UTF-8 made from the input, one code point at a time as decode_at measures it, so
 * no character is cut in the middle.
 */
#include "integrations/digest/text_forms.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::digest {

std::string stack_display_name(std::string_view term) {
    const std::string lower = util::to_lower_unicode(term);
    if (lower == "typescript") return "TypeScript";
    if (lower == "javascript") return "JavaScript";
    const std::string text = util::text::to_utf8_lossy(term);
    // Leaves before decode_at, which would have no character to read at 0.
    if (text.empty()) return {};
    const util::text::Decoded first = util::text::decode_at(text, 0);
    std::string first_text = text.substr(0, first.length);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(first_text);
    // The root locale keeps the result the same on every machine; under Turkish rules "i" would
    // become a dotted capital. "node.js" gives "Node.js".
    wide.toUpper(icu::Locale::getRoot());
    std::string upper;
    wide.toUTF8String(upper);
    return upper + text.substr(first.length);
}

std::string blank_control_chars(std::string_view text) {
    const std::string valid = util::text::to_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const util::text::Decoded c = util::text::decode_at(valid, at);
        const int8_t category = u_charType(static_cast<UChar32>(c.value));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_LINE_SEPARATOR ||
            category == U_PARAGRAPH_SEPARATOR) {
            // One space per character, whatever its byte length: U+200B takes three bytes and
            // leaves one space, while "\r\n" leaves two. The output therefore never outgrows the
            // reserved size.
            out += ' ';
        } else {
            out.append(valid, at, c.length);
        }
        at += c.length;
    }
    return out;
}

}  // namespace kestrune::integrations::digest
