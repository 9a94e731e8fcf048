/*
 * Checks the exact text that format_text_line produces for one log record. Each test starts from
 * the same sample record, changes the parts it needs, formats it with colour off or on, and
 * compares the line or searches it for fragments. Together the tests fix the layout, the escaping
 * of control characters and broken UTF-8, and the colour codes around the level.
 */
#include "logging/text_format.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune::logging {
namespace {

Record sample_record() {
    Record r;
    r.level = Level::Info;
    r.target = "kestrune_lib::api";
    r.message = "request done";
    r.fields = {{"status", std::int64_t{200}}, {"path", std::string("/api/v1/x")}, {"cached", false}};
    r.spans = {{"request", {{"method", std::string("GET")}}}, {"handler", {}}};
    // 1709283907 seconds after the Unix epoch is 2024-03-01T09:05:07Z, the time the expected lines
    // begin with.
    r.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1709283907));
    return r;
}

TEST(TextFormatTest, PlainLineListsSpansTargetMessageAndFields) {
    EXPECT_EQ(format_text_line(sample_record(), false),
              "2024-03-01T09:05:07.000000Z  INFO request{method=\"GET\"}: handler: kestrune_lib::api: request done "
              "status=200 path=\"/api/v1/x\" cached=false\n");
}

TEST(TextFormatTest, ControlCharactersCannotStartAnotherLine) {
    Record r = sample_record();
    r.message = "first\nFAKE ERROR line\r\x1b[2J";
    r.fields = {{"detail", std::string("a\nb\"c")}};
    std::string line = format_text_line(r, false);
    // The first newline is also the last character, so the record gives exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_NE(line.find("first\\nFAKE ERROR line\\r\\u{1b}[2J detail=\"a\\nb\\\"c\""), std::string::npos) << line;
}

// Whatever bytes a record holds, the terminal gets printable UTF-8 and the format's own escapes.
TEST(TextFormatTest, ControlsAndBrokenUtf8AreShownNotPassedOn) {
    struct Case {
        const char* what;
        std::string in;
        std::string shown;
    };
    // Broken bytes become U+FFFD: the cut E2 82 gives one mark, but the surrogate ED A0 80 gives
    // three. The NUL case passes a length, or the string would end at the NUL.
    const Case cases[] = {
        {"escape", "a\x1b]0;title\x07z", "a\\u{1b}]0;title\\u{7}z"},
        {"delete", "a\x7f", "a\\u{7f}"},
        {"C1 control sequence introducer", "a\xC2\x9B" "2J", "a\\u{9b}2J"},
        {"NUL", std::string("a\0b", 3), "a\\u{0}b"},
        {"stray byte", "a\xFFz", "a\xEF\xBF\xBDz"},
        {"cut sequence", "a\xE2\x82", "a\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid text kept", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA6", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        Record r = sample_record();
        r.target = c.in;
        r.message = c.in;
        r.fields = {{c.in, c.in}};
        r.spans = {{c.in, {{"k", c.in}}}};
        const std::string line = format_text_line(r, false);
        EXPECT_EQ(line,
                  fmt::format("2024-03-01T09:05:07.000000Z  INFO {0}{{k=\"{0}\"}}: {0}: {0} {0}=\"{0}\"\n", c.shown))
            << c.what;
    }
}

TEST(TextFormatTest, ColourMarksTheLevel) {
    std::string line = format_text_line(sample_record(), true);
    // The level is padded to five characters inside the colour codes, so INFO carries a leading
    // space and ERROR none.
    EXPECT_NE(line.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << line;
    Record error = sample_record();
    error.level = Level::Error;
    EXPECT_NE(format_text_line(error, true).find("\x1b[31mERROR\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::logging
