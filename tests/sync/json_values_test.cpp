// Value comparison decides which fields an update carries, which conflicts are recorded and which
// history rows are written, so it must not confuse 1, 1.0 and true; and the two value texts differ
// only in how they write null.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sync/json_values.hpp"
#include "util/json/reader.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

json parsed(std::string_view text) { return *util::json::parse(text); }

TEST(JsonEqualTest, TypeStrictAndDeep) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1.0", "1.0", true},
        {"1", "true", false},
        {"0", "false", false},
        {"-1", "-1", true},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"A\"", false},
        {"null", "null", true},
        {"null", "\"\"", false},
        {"[1,2]", "[1,2]", true},
        {"[1,2]", "[2,1]", false},
        {"[1,[2.0]]", "[1,[2]]", false},
        {"{\"a\":1,\"b\":[true]}", "{\"b\":[true],\"a\":1}", true},
        {"{\"a\":1}", "{\"a\":1,\"b\":null}", false},
        {"{\"a\":{\"x\":1}}", "{\"a\":{\"x\":1.0}}", false},
        {"18446744073709551615", "18446744073709551615", true},
        {"9223372036854775807", "9223372036854775807.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(json_equal(parsed(c.a), parsed(c.b)), c.equal);
        EXPECT_EQ(json_equal(parsed(c.b), parsed(c.a)), c.equal);
    }
    // A stored INTEGER read back (signed) equals the same number read from a request (unsigned).
    EXPECT_TRUE(json_equal(json(std::int64_t{5}), json(std::uint64_t{5})));
    EXPECT_FALSE(json_equal(json(std::int64_t{-1}), json(std::uint64_t{18446744073709551615ull})));
}

TEST(JsonValueTextTest, ConflictAndHistoryTexts) {
    struct Case {
        const char* value;
        std::optional<std::string> conflict;
        std::string event;
    };
    const Case cases[] = {
        {"\"in_progress\"", "in_progress", "in_progress"},
        {"\"3\"", "3", "3"},
        {"3", "3", "3"},
        {"2.5", "2.5", "2.5"},
        {"1.0", "1.0", "1.0"},
        {"true", "true", "true"},
        {"null", std::nullopt, "null"},
        {"{\"b\":1,\"a\":[null]}", "{\"a\":[null],\"b\":1}", "{\"a\":[null],\"b\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(conflict_value_text(parsed(c.value)), c.conflict);
        EXPECT_EQ(event_value_text(parsed(c.value)), c.event);
    }
}

}  // namespace
}  // namespace kestrune::sync
