/*
 * Checks a JSON value that keeps its members in order and keeps repeated keys, from parsing
 * through editing to writing. Each test starts from parsed text, and the edits are made on the
 * entries inside the value, so writing the value out shows their effect. The last test covers how
 * the items of a new array are paired with those of an old one, so that member order can be
 * carried over.
 */
#include "integrations/ordered_json.hpp"

#include <gtest/gtest.h>

#include "integrations/strict_json.hpp"

namespace kestrune::integrations {
namespace {

OrderedJson parse(std::string_view text) { return parse_ordered_json(text).value(); }

TEST(OrderedJsonEquality, NumbersKeepTheirFormAndEntriesTheirOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"1", "1.0", false},                        // unsigned and float
        {"-1", "-1.0", false},                      // signed and float
        {"1.0", "1.00", true},                      // the same float
        {"0.1", "0.10000000000000001", true},       // the same 64-bit value
        {"-0.0", "0.0", true},                      // compared as numbers
        {"\"\\u0041\"", "\"A\"", true},             // strings by their bytes
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", false},
        {"{\"a\":1,\"a\":1}", "{\"a\":1}", false},  // repeated keys are kept
        {"[1,2]", "[2,1]", false},
        {"[]", "{}", false},
        {"null", "false", false},
    };
    for (const Case& c : cases) {
        const OrderedJson a = parse(c.a);
        const OrderedJson b = parse(c.b);
        EXPECT_EQ(a == b, c.same) << c.a << " vs " << c.b;
        // Equal values must have equal fingerprints, even when their texts differ, as with 1.0 and
        // 1.00. Nothing is asked of the fingerprints of unequal values.
        if (c.same) {
            EXPECT_EQ(value_fingerprint(a), value_fingerprint(b)) << c.a << " vs " << c.b;
        }
    }
}

TEST(OrderedJsonObject, RepeatedKeysReadAndSetAtTheLastOccurrence) {
    OrderedJson value = parse(R"({"a": 1, "b": 2, "a": 3})");
    // This refers to the entries inside value, so the edits below show when value is written.
    OrderedJson::Object& entries = *value.as_object();
    EXPECT_EQ(*object_get_last(entries, "a"), OrderedJson::integer(3));
    EXPECT_EQ(object_get_last(entries, "z"), nullptr);

    // Only the last "a" takes the new value, in its old position; the first keeps 1. A key that is
    // not there yet, like "c" below, is added at the end.
    object_set(entries, "a", "x");
    EXPECT_EQ(to_compact_json(value), R"({"a":1,"b":2,"a":"x"})");
    object_set(entries, "c", true);
    EXPECT_EQ(to_compact_json(value), R"({"a":1,"b":2,"a":"x","c":true})");

    // Both "a" entries go in one call, so the second call finds none and returns false.
    EXPECT_TRUE(object_remove_all(entries, "a"));
    EXPECT_FALSE(object_remove_all(entries, "a"));
    EXPECT_EQ(to_compact_json(value), R"({"b":2,"c":true})");
}

TEST(OrderedJsonWriters, PrettyFormKeepsOrderAndRepeats) {
    // Empty arrays and objects stay on one line, and the line break inside "q" is written as an
    // escape again.
    const OrderedJson value = parse(R"({"z": [1, -2, 0.5, {}], "a": {"q": "x\ny", "q": null}, "e": []})");
    EXPECT_EQ(to_pretty_json(value),
              "{\n"
              "  \"z\": [\n"
              "    1,\n"
              "    -2,\n"
              "    0.5,\n"
              "    {}\n"
              "  ],\n"
              "  \"a\": {\n"
              "    \"q\": \"x\\ny\",\n"
              "    \"q\": null\n"
              "  },\n"
              "  \"e\": []\n"
              "}");
    // A whole float keeps its ".0", so reading it back gives a float and not an integer.
    EXPECT_EQ(to_compact_json(parse("[1.0, 1e300]")), "[1.0,1e300]");
}

// Which old item each item of an array takes its member order from when it is written over the old
// array: the item it is, else the one an edited item holds most of unchanged, else its own place.
TEST(OrderedJsonMemberOrder, EachItemTakesTheOrderOfTheOldItemItIs) {
    using Sources = std::vector<std::optional<std::size_t>>;
    // The list from has one place for each item of now: an index into old, or nothing when no old
    // item fits.
    struct Case {
        const char* what;
        const char* now;
        const char* old;
        Sources from;
    };
    // In the Bash and Write case, Write shares "m" with old item 0 and takes it. Bash shares
    // nothing, and its own place is that same item 0, so it gets none.
    const std::vector<Case> cases = {
        {"the same items, members reordered", R"([{"b":1,"a":2},{"c":3}])", R"([{"a":2,"b":1},{"c":3}])", {0, 1}},
        {"an item added in front", R"([{"n":0},{"a":1}])", R"([{"a":1}])", {std::nullopt, 0}},
        {"an item edited in its place", R"([{"a":1,"b":9}])", R"([{"b":2,"a":1}])", {0}},
        {"an item added in front of one edited", R"([{"m":"Bash","h":[2]},{"m":"Write","h":[3]}])",
         R"([{"m":"Write","h":[1]}])", {std::nullopt, 0}},
        {"nothing in common: the own place", R"([{"x":1},{"y":2}])", R"([{"a":1},{"b":2}])", {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both texts must be arrays, since the results of as_array are used without a check.
        EXPECT_EQ(member_order_sources(*parse(c.now).as_array(), *parse(c.old).as_array()), c.from);
    }
}

}  // namespace
}  // namespace kestrune::integrations
