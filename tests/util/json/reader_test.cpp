#include "util/json/reader.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::util::json {
namespace {

struct Refusal {
    std::string input;
    std::string error;
};

// Names each case by what it expects, so a failing case reads as its own line.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.error; }

class ReaderRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReaderRefusalTest, GivesTextWithPosition) {
    const auto& c = GetParam();
    const auto result = parse_ordered(c.input);
    ASSERT_FALSE(result.has_value()) << "accepted: " << c.input;
    EXPECT_EQ(result.error().message, c.error) << "input: " << c.input;
    // Both tree forms refuse the same way.
    const auto sorted = parse(c.input);
    ASSERT_FALSE(sorted.has_value());
    EXPECT_EQ(sorted.error().message, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ReaderRefusalTest,
    ::testing::Values(
        // Empty or blank input and the value start.
        Refusal{"", "EOF while parsing a value at line 1 column 0"},
        Refusal{"   ", "EOF while parsing a value at line 1 column 3"},
        Refusal{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Refusal{"}", "expected value at line 1 column 1"},
        Refusal{"[}", "expected value at line 1 column 2"},
        Refusal{"{\"a\":}", "expected value at line 1 column 6"},
        // Trailing bytes and trailing commas.
        Refusal{"{} x", "trailing characters at line 1 column 4"},
        Refusal{"{\"a\":1}{}", "trailing characters at line 1 column 8"},
        Refusal{"[1]]", "trailing characters at line 1 column 4"},
        Refusal{"\t{}\r\nnull", "trailing characters at line 2 column 1"},
        Refusal{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Refusal{"[1,]", "trailing comma at line 1 column 4"},
        // Structure.
        Refusal{"{1:2}", "key must be a string at line 1 column 2"},
        Refusal{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Refusal{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Refusal{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refusal{"[1", "EOF while parsing a list at line 1 column 2"},
        Refusal{"[1,", "EOF while parsing a value at line 1 column 3"},
        Refusal{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Refusal{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Refusal{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        // Literals.
        Refusal{"nul", "EOF while parsing a value at line 1 column 3"},
        Refusal{"nulx", "expected ident at line 1 column 4"},
        Refusal{"[tru]", "expected ident at line 1 column 5"},
        Refusal{"True", "expected value at line 1 column 1"},
        // Strings.
        Refusal{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Refusal{"\"\\q\"", "invalid escape at line 1 column 3"},
        Refusal{"\"\\u00zz\"", "invalid escape at line 1 column 6"},
        Refusal{"\"a\\u00\"", "EOF while parsing a string at line 1 column 7"},
        Refusal{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Refusal{"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        Refusal{"\"\\uD800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
        Refusal{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Refusal{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refusal{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Refusal{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        Refusal{"{\"k\xC3\":1}", "invalid unicode code point at line 1 column 5"},
        Refusal{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        // Numbers.
        Refusal{"01", "invalid number at line 1 column 2"},
        Refusal{"-", "EOF while parsing a value at line 1 column 1"},
        Refusal{"-x", "invalid number at line 1 column 2"},
        Refusal{"1.", "EOF while parsing a value at line 1 column 2"},
        Refusal{"1.x", "invalid number at line 1 column 3"},
        Refusal{"1e", "EOF while parsing a value at line 1 column 2"},
        Refusal{"1e+x", "invalid number at line 1 column 4"},
        Refusal{"+1", "expected value at line 1 column 1"},
        Refusal{".5", "expected value at line 1 column 1"},
        Refusal{"1e400", "number out of range at line 1 column 5"},
        Refusal{"[-1.5e309]", "number out of range at line 1 column 9"},
        Refusal{std::string(400, '9'), "number out of range at line 1 column 400"},
        // Duplicates: the position is just after the repeated key.
        Refusal{"{\"a\": 1, \"a\": 2}", "duplicate field `a` at line 1 column 12"},
        Refusal{"{\"a\":1,\"a\" :2}", "duplicate field `a` at line 1 column 11"},
        Refusal{"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5"},
        Refusal{"[{\"x\":{\"y\":1,\"y\":1}}]", "duplicate field `y` at line 1 column 16"}));

TEST(ReaderTest, NestingLimitAcceptsDepth127AndRefuses128) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_ordered(nested(127)).has_value());
    const auto refused = parse_ordered(nested(128));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "recursion limit exceeded at line 1 column 128");

    // Objects count the same way; the top-level object is the first level.
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse_ordered(objects).has_value());

    // A depth that is refused is refused however long the input is (no stack exhaustion).
    const auto deep = parse(std::string(1'000'000, '['));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");

    EXPECT_TRUE(parse_ordered(nested(3), ReadOptions{.max_depth = 3}).has_value());
    EXPECT_FALSE(parse_ordered(nested(4), ReadOptions{.max_depth = 3}).has_value());
}

TEST(ReaderTest, NumbersKeepTheirForm) {
    const auto tree = parse_ordered(
        "[0, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, -0, "
        "1.5, 1E2, 2.5e-3, 1e-400, -1e-400, 0e999999999999]");
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    const auto& a = *tree;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(a[2].is_number_float());
    EXPECT_DOUBLE_EQ(a[2].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
    EXPECT_EQ(a[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(a[4].is_number_float());
    EXPECT_TRUE(a[5].is_number_integer());
    EXPECT_EQ(a[5].get<std::int64_t>(), 0);
    EXPECT_EQ(a[6].get<double>(), 1.5);
    EXPECT_TRUE(a[7].is_number_float());
    EXPECT_EQ(a[7].get<double>(), 100.0);
    EXPECT_EQ(a[8].get<double>(), 0.0025);
    EXPECT_EQ(a[9].get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(a[10].get<double>()));
    EXPECT_EQ(a[11].get<double>(), 0.0);
}

TEST(ReaderTest, StringsDecodeEscapesAndKeepUtf8) {
    const auto tree = parse_ordered(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u65E5", "\ud83d\ude00", "日本 é 😀", ""])");
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    EXPECT_EQ((*tree)[0].get<std::string>(), "a\"\\/\b\f\n\r\t");
    EXPECT_EQ((*tree)[1].get<std::string>(), "\xC3\xA9\xE6\x97\xA5");
    EXPECT_EQ((*tree)[2].get<std::string>(), "\xF0\x9F\x98\x80");
    EXPECT_EQ((*tree)[3].get<std::string>(), "日本 é 😀");
    EXPECT_EQ((*tree)[4].get<std::string>(), "");
}

TEST(ReaderTest, OrderedKeepsMemberOrderAndSortedSortsByBytes) {
    const std::string text = R"({"b":1,"a":{"z":true,"y":null},"\u00e9":2,"B":3})";
    const auto ordered = parse_ordered(text);
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(ordered->dump(), R"({"b":1,"a":{"z":true,"y":null},"é":2,"B":3})");
    const auto sorted = parse(text);
    ASSERT_TRUE(sorted.has_value());
    EXPECT_EQ(sorted->dump(), R"({"B":3,"a":{"y":null,"z":true},"b":1,"é":2})");
}

TEST(ReaderTest, WhitespaceAroundValueIsAccepted) {
    EXPECT_TRUE(parse_ordered(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n\n  ").has_value());
    EXPECT_TRUE(parse_ordered("null").has_value());
    EXPECT_TRUE(parse_ordered("\"x\"").has_value());
}

TEST(ReaderTest, LastDuplicateWinsOnlyWhenAsked) {
    const std::string text = R"({"b":1,"a":2,"b":3})";
    EXPECT_FALSE(parse_ordered(text).has_value());
    EXPECT_FALSE(parse(text).has_value());
    // The later value takes the earlier one's place.
    const auto kept = parse_ordered(text, ReadOptions{.last_duplicate_wins = true});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->dump(), R"({"b":3,"a":2})");
    const auto sorted = parse(text, ReadOptions{.last_duplicate_wins = true});
    ASSERT_TRUE(sorted.has_value());
    EXPECT_EQ(sorted->dump(), R"({"a":2,"b":3})");
    Parser free_form(text);
    const auto free = free_form.read_free_form();
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->dump(), R"({"a":2,"b":3})");
}

TEST(ReaderTest, WideObjectKeepsItsOrderAndFindsARepeatFarBack) {
    std::string text = "{";
    for (int i = 9'999; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const auto read = parse_ordered(text.substr(0, text.size() - 1) + "}");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 10'000u);
    EXPECT_EQ(read->begin().key(), "k9999");
    EXPECT_EQ(read->at("k0"), 0);
    EXPECT_EQ(std::prev(read->end()).key(), "k0");

    const std::string repeated = text + "\"k9999\":1}";
    const auto refused = parse_ordered(repeated);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("duplicate field `k9999` at line 1 column ")) << refused.error().message;
}

TEST(ReaderTest, JsonWithCommentsOnlyWhenAsked) {
    const ReadOptions jsonc{.jsonc = true};
    struct Case {
        const char* text;
        const char* read;  // compact, or null when refused even with comments
    };
    const std::vector<Case> cases = {
        {"// head\n{\"a\": 1, // trailing\n \"b\": [1, 2,],}\n/* tail */", R"({"a":1,"b":[1,2]})"},
        {"{/* before key */\"a\"/* before colon */:/* before value */\"//not a comment\"}", R"({"a":"//not a comment"})"},
        {"[1,]", "[1]"},
        {"[]", "[]"},
        {"{,}", nullptr},
        {"[1,,]", nullptr},
        {"{\"a\": 1} /* never closed", nullptr},
        {"{\"a\": / 1}", nullptr},
    };
    for (const Case& c : cases) {
        const auto read = parse_ordered(c.text, jsonc);
        if (!c.read) {
            EXPECT_FALSE(read.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
        EXPECT_EQ(read->dump(), c.read) << c.text;
    }
    EXPECT_FALSE(parse_ordered(cases[0].text).has_value());
    EXPECT_FALSE(parse_ordered(cases[1].text).has_value());
    EXPECT_EQ(parse_ordered("[1,]").error().message, "trailing comma at line 1 column 4");
}

TEST(ReaderTest, AllowTrailingStopsAfterTheValue) {
    Parser parser("{\"a\":1} rest", ReadOptions{.allow_trailing = true});
    ASSERT_TRUE(parser.read_ordered().has_value());
    EXPECT_EQ(parser.offset(), 7u);
    EXPECT_TRUE(parse_ordered("[1] x", ReadOptions{.allow_trailing = true}).has_value());
}

TEST(ParserTest, SkipsDeepWellFormedValuesWithoutCountingDepth) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string text = "{\"skip\":" + deep + ",\"keep\":{\"x\":[1,\"two\"]}}";
    Parser parser(text);
    ASSERT_TRUE(parser.peek_kind().has_value());
    ASSERT_TRUE(parser.begin_object().has_value());
    std::vector<std::string> kept;
    while (true) {
        auto key = parser.next_key();
        ASSERT_TRUE(key.has_value()) << key.error().message;
        if (!*key) break;
        ASSERT_TRUE(parser.member_colon().has_value());
        if (**key == "skip") {
            auto skipped = parser.skip_value();
            ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
        } else {
            auto value = parser.read_ordered();
            ASSERT_TRUE(value.has_value());
            kept.push_back(value->dump());
        }
    }
    EXPECT_TRUE(parser.finish().has_value());
    EXPECT_EQ(kept, std::vector<std::string>{R"({"x":[1,"two"]})"});
}

// A dropped value need only be well-formed: a number beyond the double range and an unpaired
// surrogate escape are valid JSON text, and nothing is made of them.
TEST(ParserTest, SkippingChecksSyntaxOnly) {
    const struct {
        std::string value;
        std::string error;
    } cases[] = {
        {"1e400", ""},
        {"[-1e999,{\"a\":123456789012345678901234567890e400}]", ""},
        {R"("\uDC00")", ""},
        {R"(["\uD800","\uD800\u0041","\uD800x"])", ""},
        {R"("\uD8zz")", "invalid escape at line 1 column 6"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
    };
    for (const auto& c : cases) {
        Parser parser(c.value);
        const auto skipped = parser.skip_value();
        if (c.error.empty()) {
            EXPECT_TRUE(skipped.has_value()) << c.value << ": " << skipped.error().message;
            EXPECT_TRUE(parser.finish().has_value()) << c.value;
        } else {
            ASSERT_FALSE(skipped.has_value()) << c.value;
            EXPECT_EQ(skipped.error().message, c.error) << c.value;
        }
    }
    // Values that are read, not dropped, are still refused; skipping leaves the parser strict.
    Parser parser(R"([1e400,"\uDC00"])");
    ASSERT_TRUE(parser.begin_array().has_value());
    ASSERT_TRUE(parser.next_element().value());
    ASSERT_TRUE(parser.skip_value().has_value());
    ASSERT_TRUE(parser.next_element().value());
    const auto read = parser.read_string();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "lone leading surrogate in hex escape at line 1 column 14");
    EXPECT_FALSE(parse_ordered("1e400").has_value());
}

TEST(ParserTest, SkippingMalformedValueIsRefused) {
    Parser parser(R"({"skip":[1,{"a" 2}]})");
    ASSERT_TRUE(parser.begin_object().has_value());
    ASSERT_TRUE(parser.next_key().has_value());
    ASSERT_TRUE(parser.member_colon().has_value());
    const auto skipped = parser.skip_value();
    ASSERT_FALSE(skipped.has_value());
    EXPECT_EQ(skipped.error().message, "expected `:` at line 1 column 17");
}

TEST(ParserTest, CloseArrayRefusesExtraElements) {
    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"[1]", ""},
             {"[1,2]", "trailing characters at line 1 column 4"},
             {"[1,]", "trailing comma at line 1 column 4"},
             {"[1", "EOF while parsing a list at line 1 column 2"}}) {
        Parser parser(text);
        ASSERT_TRUE(parser.begin_array().has_value());
        ASSERT_TRUE(parser.next_element().value());
        ASSERT_TRUE(parser.read_number().has_value());
        const auto closed = parser.close_array();
        if (error.empty()) {
            EXPECT_TRUE(closed.has_value()) << text;
        } else {
            ASSERT_FALSE(closed.has_value()) << text;
            EXPECT_EQ(closed.error().message, error);
        }
    }
}

}  // namespace
}  // namespace kestrune::util::json
