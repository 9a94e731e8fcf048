/*
 * Checks the JSON writer at three levels: the formatting of single doubles and strings, the
 * streaming `Writer` whose chained calls build a document piece by piece, and `write`, which turns
 * a whole nlohmann tree into text. Expected text is either spelled out or taken from nlohmann's
 * own `dump`, which serves as the reference for layout and escaping. Finite doubles and one whole
 * document are also read back through `parse_ordered`, tying the writer to the reader.
 */
#include "util/json/writer.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"

namespace kestrune::util::json {
namespace {

// The digits are the fewest that give the same double back, and a whole number keeps `.0` so that
// it still reads as floating point. The cases fix where the notation changes: 1e15 is written out
// while 1e16 gets an exponent, and 0.00001 is written out while 1e-6 gets one. Exponents have no
// plus sign.
TEST(WriterTest, DoublesUseShortestRoundTripForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e20, "1e20"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.value), c.text);
        // NaN and the infinities are written as null, which cannot be read back as a double.
        if (std::isfinite(c.value)) {
            // Reads back to the same value.
            const auto back = parse_ordered(c.text);
            ASSERT_TRUE(back.has_value()) << c.text;
            // Zero and negative zero compare equal, so the sign of -0.0 is checked by the text
            // comparison alone.
            EXPECT_EQ(back->get<double>(), c.value) << c.text;
        }
    }
}

TEST(WriterTest, IntegersAreWrittenAsIs) {
    Writer w;
    // The largest unsigned value, 18446744073709551615, lies beyond the signed range and would
    // come out as -1 if it were narrowed to a signed 64-bit number.
    w.begin_array()
        .value(std::numeric_limits<std::int64_t>::min())
        .value(std::numeric_limits<std::int64_t>::max())
        .value(std::numeric_limits<std::uint64_t>::max())
        .value(0)
        .value(-1)
        .end_array();
    EXPECT_EQ(w.str(), "[-9223372036854775808,9223372036854775807,18446744073709551615,0,-1]");
}

TEST(WriterTest, AnAbsentOptionalMemberIsNullNeverLeftOut) {
    const std::optional<std::string> none_text;
    const std::optional<std::int64_t> none_number;
    Writer w;
    // Null has two sources here: an empty optional, and an optional that does hold a double, but
    // one that is not finite. The `bare` member shows that `key` followed by `value` treats an
    // empty optional as `member` does.
    w.begin_object()
        .member("text", std::optional<std::string>("a\"b"))
        .member("no_text", none_text)
        .member("number", std::optional<std::int64_t>(-7))
        .member("no_number", none_number)
        .member("flag", std::optional<bool>(false))
        .member("ratio", std::optional<double>(2.0))
        .member("not_finite", std::optional<double>(std::nan("")))
        .key("bare")
        .value(std::optional<int>())
        .end_object();
    EXPECT_EQ(w.str(),
              R"({"text":"a\"b","no_text":null,"number":-7,"no_number":null,"flag":false,"ratio":2.0,)"
              R"("not_finite":null,"bare":null})");
}

TEST(WriterTest, StringsAreEscapedForTheWire) {
    const struct {
        // A `std::string` and not a C string, as one case contains a zero byte and passes its
        // length of 3. Some literals are split after `\xFF` or `\xBD` because a hex escape would
        // swallow the `b` that follows.
        std::string input;
        std::string quoted;
    } cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"日本語 é 😀", "\"日本語 é 😀\""},
        {"bad\xFF" "byte", "\"bad\xEF\xBF\xBD" "byte\""},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_quoted(out, c.input);
        EXPECT_EQ(out, c.quoted);
    }
}

// Gives both layout tests one tree with empty, nested and mixed containers. Its doubles are plain
// fractions on purpose of comparison: nlohmann writes 1e20 as `1e+20`, which the writer does not,
// so such a number would make the texts differ.
nlohmann::ordered_json manifest_like() {
    return nlohmann::ordered_json::parse(R"({
        "version": 3,
        "app": {"name": "kestrune", "pid": 4242, "port": 51234, "started_at": "2024-05-01T10:00:00.000Z"},
        "token_file": "/home/u/.kestrune/api.token",
        "features": ["hooks", "ledger", "mcp"],
        "empty_list": [],
        "empty_object": {},
        "nested": [[1, -2, 3000000000], [], [{}], {"a": null, "b": true, "c": false}],
        "ratio": 0.25,
        "whole": 2.0,
        "text": "tab\there \"quoted\" back\\slash / é 日本",
        "control": "\u0001\u001f"
    })");
}

TEST(WriterTest, PrettyMatchesNlohmannDumpTwo) {
    const auto ordered = manifest_like();
    EXPECT_EQ(write(ordered, Style::Pretty), ordered.dump(2));
    // Parsing the dump into the plain json type sorts the keys, so both tree types go through the
    // writer.
    const nlohmann::json sorted = nlohmann::json::parse(ordered.dump());
    EXPECT_EQ(write(sorted, Style::Pretty), sorted.dump(2));
    // Empty containers stay on one line, with no break between the brackets.
    EXPECT_EQ(write(nlohmann::ordered_json::array(), Style::Pretty), "[]");
    EXPECT_EQ(write(nlohmann::ordered_json::object(), Style::Pretty), "{}");
    EXPECT_EQ(write(nlohmann::ordered_json("x"), Style::Pretty), "\"x\"");
}

TEST(WriterTest, CompactMatchesNlohmannDump) {
    const auto ordered = manifest_like();
    EXPECT_EQ(write(ordered), ordered.dump());
}

TEST(WriterTest, StreamingPrettyEqualsTreePretty) {
    Writer w(Style::Pretty);
    w.begin_object()
        .member("version", 3)
        .key("app").begin_object().member("name", "kestrune").member("pid", 4242).end_object()
        .key("features").begin_array().value("hooks").value("ledger").end_array()
        .key("empty_list").begin_array().end_array()
        .key("empty_object").begin_object().end_object()
        .key("missing").null()
        .member("ratio", 0.25)
        .key("raw").raw("[1,2]")
        .end_object();
    // nlohmann reads a brace list of pairs that start with a string as an object and other lists
    // as arrays. The empty ones are named outright because empty braces cannot tell the two apart.
    nlohmann::ordered_json expected = {
        {"version", 3},
        {"app", {{"name", "kestrune"}, {"pid", 4242}}},
        {"features", {"hooks", "ledger"}},
        {"empty_list", nlohmann::ordered_json::array()},
        {"empty_object", nlohmann::ordered_json::object()},
        {"missing", nullptr},
        {"ratio", 0.25},
    };
    // `raw` is left out of the tree since `dump(2)` would spread its array over several lines. The
    // dump ends in a line feed and a brace, two characters, so inserting at size - 2 puts the
    // member before that line feed.
    std::string want = expected.dump(2);
    // The raw member is written as given, on the member's line.
    want.insert(want.size() - 2, ",\n  \"raw\": [1,2]");
    EXPECT_EQ(w.str(), want);
}

TEST(WriterTest, ReadThenWriteRoundTrips) {
    // The text is already in the writer's own form, compact and with `1e20`, so it must come back
    // byte for byte; `b` before `a` shows that key order is kept.
    const std::string text = R"({"b":[1,-2,1.5,1e20,"x\n",true,null],"a":{},"c":[]})";
    const auto tree = parse_ordered(text);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(write(*tree), text);
}

}  // namespace
}  // namespace kestrune::util::json
