/*
 * Checks that an edited JSON value is written over its old text in the user's own layout, or
 * refused. A text first passes strict_json_check, which gives a JsonText with the text, its value
 * and its layout; a render call then takes that together with the edited value and, in some calls,
 * a donor text or the stated places of array items. Fixture files drive the plain and donor
 * renders, while the other tests carry their input inline. A refusal is an error with fixed
 * wording, returned in place of a text.
 */
#include "integrations/json_layout.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/test_paths.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

const fs::path kRenderFixtures = kestrune::testing::source_dir() / "tests/integrations/fixtures/render";

using kestrune::testing::read_bytes;

// Keeps a missing file apart from an empty one, since the absence of an optional fixture file has
// a meaning of its own.
std::optional<std::string> read_if_present(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_bytes(path);
}

// ADD_FAILURE marks the test as failed without leaving the function, which an ASSERT could not do
// here because a value must be returned. The caller then goes on with a default value.
OrderedJson parse_layout_case(std::string_view text) {
    auto value = parse_ordered_json(text);
    if (!value) ADD_FAILURE() << "bad test JSON: " << value.error().message << "\n" << text;
    return value.value_or(OrderedJson());
}

// Throws because there is no JsonText to hand back; GoogleTest reports the exception as a failure
// of the running test. Meant for inputs that a test expects to be strict.
JsonText checked(std::string_view text) {
    auto parsed = strict_json_check(text);
    if (!parsed) throw std::runtime_error("fixture is not strict JSON: " + std::string(text));
    return std::move(*parsed);
}

// Each fixture is a user's file (<name>.before.json), the value an edit makes of it
// (<name>.edited.json; the file's own value when absent) and what the file must become
// (<name>.after.json; the file unchanged when absent) or the refusal (<name>.refused.txt); with
// <name>.donor.json, the file's text from before a rewrite, whose parts new ones are written as.
std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kRenderFixtures)) {
        const std::string file = entry.path().filename().string();
        constexpr std::string_view suffix = ".before.json";
        // The name is what stands before the suffix: "a-b.before.json" gives "a-b". The companion
        // files end differently and are passed over, so a fixture is found by its before file
        // alone.
        if (file.ends_with(suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    // A directory is listed in no fixed order; sorting keeps the order of the tests the same on
    // each machine.
    std::sort(names.begin(), names.end());
    return names;
}

class RenderFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(RenderFixture, RendersAsRecorded) {
    const fs::path base = kRenderFixtures / GetParam();
    const std::string before = read_bytes(base.string() + ".before.json");
    // With neither an edited nor an after file, both fall back on the text before, and the case
    // becomes a round trip that must give back the same bytes.
    const std::string edited_text = read_if_present(base.string() + ".edited.json").value_or(before);
    const auto refused = read_if_present(base.string() + ".refused.txt");
    const std::string expected = read_if_present(base.string() + ".after.json").value_or(before);

    // A refusal can come from this gate or from the render further down, and the one refused file
    // serves both. A refusal with no such file fails the test, and so does a render that succeeds
    // although one exists.
    auto gate = strict_json_check(before);
    if (!gate) {
        ASSERT_TRUE(refused) << "the gate refused: " << gate.error().display();
        EXPECT_EQ(gate.error().display(), *refused);
        return;
    }
    const auto donor_text = read_if_present(base.string() + ".donor.json");
    // The donor goes through checked, so a donor that is not strict JSON throws and cannot be
    // mistaken for the refusal under test.
    const std::optional<JsonText> donor = donor_text ? std::optional<JsonText>(checked(*donor_text)) : std::nullopt;
    auto rendered = donor ? render_json_text_with_donor(*gate, parse_layout_case(edited_text), *donor)
                          : render_json_text(*gate, parse_layout_case(edited_text));
    if (refused) {
        ASSERT_FALSE(rendered) << "rendered instead of refusing:\n" << *rendered;
        EXPECT_EQ(rendered.error().to_string(), *refused);
        return;
    }
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(*rendered, expected);
    // What was written reads back as the edited value (a donor's part with its members in its own
    // order).
    if (donor) {
        EXPECT_TRUE(same_in_any_member_order(parse_layout_case(*rendered), parse_layout_case(edited_text)));
    } else {
        EXPECT_EQ(parse_layout_case(*rendered), parse_layout_case(edited_text));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RenderFixture, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "a-b" becomes "a_b". Two fixtures that differ just in a
                             // dash and an underscore would clash.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

using PathStep = StatedPathStep;

// A settings file whose hook list holds the user's entries around one of ours; the caller states
// which old entries stay where.
constexpr std::string_view kHooksFile =
    "{\n"
    "  \"hooks\": {\n"
    "    \"BeforeTool\": [\n"
    "      {\"name\": \"mine\", \"n\": 1.50},\n"
    "      {\"name\": \"ours\", \"v\": 1},\n"
    "      {\"name\":\"also mine\"}\n"
    "    ]\n"
    "  }\n"
    "}\n";

TEST(StatedArrays, KeepStatedItemsAndWriteTheRestInTheArraysStyle) {
    const JsonText old = checked(kHooksFile);
    const OrderedJson edited = parse_layout_case(
        R"({"hooks": {"BeforeTool": [{"name": "mine", "n": 1.5}, {"name":"also mine"}, {"name": "ours", "v": 2}]}})");
    // One place for each item of the edited array, in its order: the first item is old item 0, the
    // second is old item 2, and the third has no old item and is written new. Old item 1, the
    // earlier "ours", is named nowhere and so disappears.
    const StatedArray stated{{PathStep::key_step("hooks"), PathStep::key_step("BeforeTool")}, {0, 2, std::nullopt}};

    auto rendered = render_with_stated_arrays(old, edited, {stated});
    ASSERT_TRUE(rendered) << rendered.error();
    // The kept items come out as they were typed: 1.50 stays although the edit says 1.5, and "also
    // mine" keeps its missing space. The new item is spread over lines at the file's two-space
    // step.
    EXPECT_EQ(*rendered,
              "{\n"
              "  \"hooks\": {\n"
              "    \"BeforeTool\": [\n"
              "      {\"name\": \"mine\", \"n\": 1.50},\n"
              "      {\"name\":\"also mine\"},\n"
              "      {\n"
              "        \"name\": \"ours\",\n"
              "        \"v\": 2\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

TEST(StatedArrays, TwinsInsideAStatedItemAreWrittenFreshInsteadOfRefused) {
    // Both numbers of the inner array read as the same double, so the single 0.1 of the edit could
    // stand for either. The change of k from 1 to 2 makes sure the stated item is not simply
    // unchanged.
    const JsonText old = checked(R"({"outer": [{"inner": [0.1, 0.10000000000000001], "k": 1}]})");
    const OrderedJson edited = parse_layout_case(R"({"outer": [{"inner": [0.1], "k": 2}]})");

    auto rendered = render_with_stated_arrays(old, edited, {{{PathStep::key_step("outer")}, {0}}});
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(*rendered, R"({"outer": [{"inner": [0.1], "k": 2}]})");
}

TEST(StatedArrays, RefusalsLeaveNothingRendered) {
    const JsonText old = checked(R"({"a": [[1, 2], [3]], "b": [1, 2]})");
    // The value without an edit, so a row that uses it is refused for its stated places alone.
    const OrderedJson same = old.value();
    const std::string misfit = "the stated places of an array's items do not fit the array; the file is left as it is";
    struct Case {
        const char* what;
        OrderedJson edited;
        std::vector<StatedArray> stated;
        std::string message;
    };
    // For the misfits, b has two old items: {0} states too few places, {1, 0} runs backwards, and
    // {0, 1, 2} names an old item 2 that does not exist. In the scalar row b is stated as well, so
    // that the refusal is about the path and not about an unstated outer array. In the last row c
    // is new, so its inner array has no old one beneath it.
    const std::vector<Case> cases = {
        {"fewer places than items", same, {{{PathStep::key_step("b")}, {0}}}, misfit},
        {"places not rising", same, {{{PathStep::key_step("b")}, {1, 0}}}, misfit},
        {"place beyond the old array", parse_layout_case(R"({"a": [[1, 2], [3]], "b": [1, 2, 3]})"),
         {{{PathStep::key_step("b")}, {0, 1, 2}}}, misfit},
        {"inner array of an unstated outer one", same, {{{PathStep::key_step("a"), PathStep::item_step(0)}, {0, 1}}},
         "an array inside an item of another array was stated and that array was not: it must be stated too; the "
         "file is left as it is"},
        {"path to no array", same, {{{PathStep::key_step("missing")}, {}}},
         "a stated path does not lead to an array of the edited document; the file is left as it is"},
        {"path to a scalar", same, {{{PathStep::key_step("b"), PathStep::item_step(0)}, {}}, {{PathStep::key_step("b")}, {0, 1}}},
         "a stated path does not lead to an array of the edited document; the file is left as it is"},
        {"array inside a part written fresh", parse_layout_case(R"({"a": [[1, 2], [3]], "b": [1, 2], "c": {"d": [1]}})"),
         {{{PathStep::key_step("c"), PathStep::key_step("d")}, {std::nullopt}}},
         "an array whose items' places were stated does not stand over an original array; the file is left as it is"},
    };
    for (const Case& c : cases) {
        auto rendered = render_with_stated_arrays(old, c.edited, c.stated);
        ASSERT_FALSE(rendered) << c.what << " rendered:\n" << *rendered;
        EXPECT_EQ(rendered.error().to_string(), c.message) << c.what;
    }
}

TEST(StatedArrays, RepeatedKeyOnThePathLeadsNowhere) {
    // The key occurs twice, so a step by key cannot tell which array is meant and resolves to
    // none. A step by entry counts the members from 0, which makes entry 1 the array [2].
    const JsonText old = checked(R"({"a": [1], "a": [2]})");
    auto rendered = render_with_stated_arrays(old, old.value(), {{{PathStep::key_step("a")}, {0}}});
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().to_string(), "a stated path does not lead to an array of the edited document; the file is left as it is");
    EXPECT_FALSE(find_stated_array(old, {PathStep::key_step("a")}));
    // By position the second occurrence can still be named.
    EXPECT_EQ(find_stated_array(old, {PathStep::entry_step(1)}), (std::vector<std::string_view>{"2"}));
}

TEST(FindStatedArray, GivesItemTextsAsWritten) {
    const JsonText old = checked(R"({"h": {"x": [ {"a" :1},  "s\u0041", 1.50 ]}, "n": 1})");
    // The items come back as they stand in the text, with inner spacing, escapes and trailing
    // zeros kept, but without the blanks around them.
    EXPECT_EQ(find_stated_array(old, {PathStep::key_step("h"), PathStep::key_step("x")}),
              (std::vector<std::string_view>{R"({"a" :1})", R"("s\u0041")", "1.50"}));
    // Four ways to find nothing: a number in place of an array, a key that is missing, entry 2 in
    // a root with two members, and item 3 in an array of three.
    EXPECT_FALSE(find_stated_array(old, {PathStep::key_step("n")}));
    EXPECT_FALSE(find_stated_array(old, {PathStep::key_step("h"), PathStep::key_step("y")}));
    EXPECT_FALSE(find_stated_array(old, {PathStep::entry_step(2)}));
    EXPECT_FALSE(find_stated_array(old, {PathStep::key_step("h"), PathStep::key_step("x"), PathStep::item_step(3)}));
}

TEST(ExactValueSignature, ReadsNumbersAsWritten) {
    // Each number becomes its digits without point or trailing zeros, then e, the power of ten and
    // a comma. So -12.50e-3 is -1250 times ten to the -5, shortened to -125e-4. Zero has no digits
    // left but keeps its sign (e0 and -e0). An exponent too large to work with leaves the number
    // as written. In nested values the numbers follow in order, while keys, strings and true add
    // nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.0", "1e0,"},       {"1.00", "1e0,"},           {"10e-1", "1e0,"},  {"1.50", "15e-1,"},
        {"15e-1", "15e-1,"},   {"100", "1e2,"},            {"1E+2", "1e2,"},   {"0.0", "e0,"},
        {"-0", "-e0,"},        {"-12.50e-3", "-125e-4,"},  {"0.10000000000000001", "10000000000000001e-17,"},
        {"1e-99999999999999999999", "as written 1e-99999999999999999999,"},
        {"[1, {\"a\": 2.0, \"s\": \"3\"}, [true, 4e1]]", "1e0,2e0,4e1,"},
    };
    for (const auto& [written, signature] : cases) {
        const JsonText text = checked(written);
        std::string out;
        exact_value_signature(text.text(), text.value(), text.layout(), out);
        EXPECT_EQ(out, signature) << written;
    }
}

TEST(LeadingIndent, IsTheRunOfBlanksAtTheStart) {
    // Tabs count as well as spaces, and blanks after the first other character do not. A text of
    // blanks alone is all indent.
    EXPECT_EQ(leading_indent("  \t x"), "  \t ");
    EXPECT_EQ(leading_indent("x  "), "");
    EXPECT_EQ(leading_indent("   "), "   ");
    EXPECT_EQ(leading_indent(""), "");
}

}  // namespace
}  // namespace kestrune::integrations
