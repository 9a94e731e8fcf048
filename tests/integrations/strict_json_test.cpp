#include "integrations/strict_json.hpp"

#include <gtest/gtest.h>

namespace kestrune::integrations {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJsonCheck, NamesWhatBreaksStrictness) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"empty file", "", std::nullopt},
        {"only a byte order mark", "\xEF\xBB\xBF", "a byte order mark"},
        {"byte order mark before comments", "\xEF\xBB\xBF// note\n{}", "a byte order mark"},
        {"line comment", "{\n  // note\n  \"a\": 1\n}", "comments"},
        {"block comment", "{\"a\": /* one */ 1}", "comments"},
        {"comment before a trailing comma", "{\"a\": [1, /* x */ 2,]}", "comments"},
        {"slashes inside a string, then a trailing comma", "{\"url\": \"https://x//y\", \"a\": [1,\n]}", "a trailing comma"},
        {"escaped quote inside a string", "{\"a\": \"say \\\"hi\\\" //\", \"b\": {\"c\": 1 , }}", "a trailing comma"},
        {"second value after the first", "{} {}", std::nullopt},
        {"single quotes", "{'a': 1}", std::nullopt},
        {"nested one level too deep", nested_arrays(kStrictJsonMaxDepth + 1), std::nullopt},
    };
    for (const Case& c : cases) {
        auto checked = strict_json_check(c.text);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().reason, c.reason) << c.what;
    }
}

TEST(StrictJsonCheck, AcceptsTheDeepestAllowedNesting) {
    auto checked = strict_json_check(nested_arrays(kStrictJsonMaxDepth));
    ASSERT_TRUE(checked);
    std::size_t depth = 0;
    for (const OrderedJson* at = &checked->value(); at && at->as_array(); ++depth) {
        at = at->as_array()->empty() ? nullptr : &at->as_array()->front();
    }
    EXPECT_EQ(depth, kStrictJsonMaxDepth);
}

TEST(StrictJsonCheck, BreakDisplayTexts) {
    EXPECT_EQ(StrictJsonError{"comments"}.display(), "the file is not strict JSON (it has comments)");
    EXPECT_EQ(StrictJsonError{"a byte order mark"}.display(), "the file is not strict JSON (it has a byte order mark)");
    EXPECT_EQ(StrictJsonError{"a trailing comma"}.display(), "the file is not strict JSON (it has a trailing comma)");
    EXPECT_EQ(StrictJsonError{}.display(), "the file is not strict JSON: it is not valid JSON");
}

// The layout names where every value and key stands, so that edits can copy old text exactly.
TEST(StrictJsonCheck, LayoutSpansEveryValueAndKey) {
    const std::string text = " {\"a\" : [1, \"x\"],\n \"a\":null}\n";
    auto checked = strict_json_check(text);
    ASSERT_TRUE(checked);
    const JsonLayout& root = checked->layout();
    auto span = [&](std::size_t start, std::size_t end) { return text.substr(start, end - start); };
    EXPECT_EQ(span(root.start, root.end), "{\"a\" : [1, \"x\"],\n \"a\":null}");
    ASSERT_EQ(root.entries.size(), 2u);
    EXPECT_EQ(span(root.entries[0].key_start, root.entries[0].key_end), "\"a\"");
    EXPECT_EQ(span(root.entries[0].value.start, root.entries[0].value.end), "[1, \"x\"]");
    ASSERT_EQ(root.entries[0].value.items.size(), 2u);
    EXPECT_EQ(span(root.entries[0].value.items[1].start, root.entries[0].value.items[1].end), "\"x\"");
    EXPECT_EQ(span(root.entries[1].key_start, root.entries[1].key_end), "\"a\"");
    EXPECT_EQ(span(root.entries[1].value.start, root.entries[1].value.end), "null");

    // Both occurrences of the repeated key are in the value too, in file order.
    const auto& entries = *checked->value().as_object();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "a");
    EXPECT_TRUE(entries[1].value.is_null());
}

TEST(ParseOrderedJson, ReaderErrorsAndNumberForms) {
    EXPECT_TRUE(parse_ordered_json("{}\n\r\n\t "));
    auto trailing = parse_ordered_json("{} x");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().message.starts_with("trailing characters")) << trailing.error().message;
    auto deep = parse_ordered_json(nested_arrays(kStrictJsonMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().message.starts_with("recursion limit exceeded")) << deep.error().message;

    auto numbers = parse_ordered_json("[1, -1, 1.0, 18446744073709551616]");
    ASSERT_TRUE(numbers);
    const auto& items = *numbers->as_array();
    EXPECT_EQ(items[0].as_number()->form, JsonNumber::Form::Unsigned);
    EXPECT_EQ(items[1].as_number()->form, JsonNumber::Form::Signed);
    EXPECT_EQ(items[2].as_number()->form, JsonNumber::Form::Float);
    EXPECT_EQ(items[3].as_number()->form, JsonNumber::Form::Float);
}

}  // namespace
}  // namespace kestrune::integrations
