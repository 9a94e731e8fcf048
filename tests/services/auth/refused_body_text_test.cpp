// A refused answer's body reaches the error text decoded as a browser would decode it.
#include "services/auth/refused_body_text.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::auth {
namespace {

// Feeds raw body bytes and a content type to the decoder and compares the UTF-8 it returns. The
// table covers labels and their aliases, a byte order mark that wins over the label, and
// undecodable input, which comes out as U+FFFD instead of an error.
TEST(RefusedBodyText, TheCharsetLabelOrAByteOrderMarkChoosesTheEncoding) {
    struct Case {
        std::string body;
        const char* content_type;
        const char* text;
    };
    // Replacements are counted exactly: a Shift_JIS lead byte with nothing after it gives one
    // U+FFFD, the three bytes of a UTF-8 surrogate give three. Bodies with zero bytes need the
    // explicit length, or the string would stop at the first one.
    const Case cases[] = {
        {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"\x80", "text/plain;charset=\"windows-1252\"", "\xE2\x82\xAC"},
        {"\xC1", "text/plain; charset=KOI8-R", "\xD0\xB0"},
        {"\xB1", "text/plain; charset=latin2", "\xC4\x85"},
        {"\xC0", "text/plain; charset=cp1251", "\xD0\x90"},
        {"\xD0", "text/plain; charset=iso-8859-9", "\xC4\x9E"},  // the Standard reads it as windows-1254
        {"\x82\xA0", "text/html; charset=Shift_JIS", "\xE3\x81\x82"},
        {"a\x82", "text/html; charset=shift_jis", "a\xEF\xBF\xBD"},
        {"abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
        {"a\xFFz", "text/plain; charset=x-unknown", "a\xEF\xBF\xBDz"},
        {std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=latin1", "hi"},
        {std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
        {"\xEF\xBB\xBFok", "text/plain; charset=utf-16", "ok"},
        {"\xED\xA0\x80", "text/plain", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_refused_body(c.body, c.content_type), c.text) << c.content_type;
    }
}

}  // namespace
}  // namespace kestrune::services::auth
