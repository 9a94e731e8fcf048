/*
 * Checks the validators for API fields: size limits on JSON and plain text, the rewriting of
 * constraints into a JSON array, and the character rules for client names, session hints and
 * agent-chosen texts. Validators that only check return an ApiResult<void>, which refusal()
 * flattens to a string so that passing and refused inputs fit one comparison. Those that trim or
 * normalise return the value to keep, and the tests look at both the result and that value.
 */
#include "api/field_checks.hpp"

#include <gtest/gtest.h>

namespace kestrune::api {
namespace {

// A failed comparison then prints the refusal itself, not just that the check did not pass.
std::string refusal(const ApiResult<void>& r) { return r ? std::string("<pass>") : r.error().text(); }

TEST(FieldChecksTest, SizeAndFormLimits) {
    // The two quotes bring the text to exactly kJsonFieldMaxBytes. The space added below keeps it
    // valid JSON, so only its size can cause the refusal, and whitespace counts towards that size.
    const std::string json_at_limit = "\"" + std::string(kJsonFieldMaxBytes - 2, 'a') + "\"";
    EXPECT_EQ(refusal(validate_json_field("context_dependencies", json_at_limit)), "<pass>");
    EXPECT_EQ(refusal(validate_json_field("context_dependencies", json_at_limit + " ")),
              "context_dependencies exceeds maximum size of 100000 bytes");
    // An empty text passes the JSON check although it is no JSON document, whereas
    // validate_short_text refuses one. Whitespace after the value is accepted, other trailing text
    // is not.
    EXPECT_EQ(refusal(validate_json_field("deliverables", "")), "<pass>");
    EXPECT_EQ(refusal(validate_json_field("deliverables", "[1] \n")), "<pass>");
    EXPECT_EQ(refusal(validate_json_field("deliverables", "[1] x")), "deliverables is not valid JSON");
    EXPECT_EQ(refusal(validate_short_text("agent_adapter_id", "")), "agent_adapter_id must not be empty");
    EXPECT_EQ(refusal(validate_short_text("agent_adapter_id", std::string(255, 'a'))), "<pass>");
    EXPECT_EQ(refusal(validate_short_text("agent_adapter_id", std::string(256, 'a'))),
              "agent_adapter_id exceeds maximum size of 255 bytes");
    EXPECT_EQ(refusal(validate_long_text("rationale", std::string(50001, 'a'))), "rationale exceeds maximum size of 50000 bytes");
}

TEST(FieldChecksTest, ConstraintsAreNormalised) {
    struct Case {
        std::string text;
        std::string stored;
    };
    // Blank text becomes an empty array. Text that parses as JSON is kept byte for byte, even an
    // object or a number, except a JSON string: that is decoded and treated as lines. So
    // "first\n\n second " is split at its newlines, each line is trimmed and the empty one
    // dropped, giving two items.
    const Case cases[] = {
        {"  \n ", "[]"},
        {R"("first\n\n second ")", R"(["first","second"])"},
        {"No new dependencies", R"(["No new dependencies"])"},
        {"  a\r\n\n  b  ", R"(["a","b"])"},
        {"[\"x\"\nsecond", R"(["[\"x\"","second"])"},
        {R"( {"b": 1, "a": [2]} )", R"( {"b": 1, "a": [2]} )"},
        {"42", "42"},
    };
    for (const auto& c : cases) {
        auto stored = normalize_constraints(c.text);
        ASSERT_TRUE(stored) << c.text << " " << stored.error().text();
        EXPECT_EQ(*stored, c.stored) << c.text;
    }
    // The same broken first line is accepted in the table above because a second line follows it;
    // alone, it is refused instead of being stored as a one-item list.
    auto broken = normalize_constraints("[\"x\"");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ApiError::Kind::BadRequest);
    EXPECT_TRUE(broken.error().text().starts_with("constraints is not valid JSON. Send a JSON array of strings"));
    // Plain letters on one line would be accepted as a constraint, so the refusal comes from the
    // size alone.
    auto large = normalize_constraints(std::string(kConstraintsMaxBytes + 1, 'a'));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().text(), "constraints exceeds maximum size of 100000 bytes");
}

TEST(FieldChecksTest, ActivityTextsCountCharactersAndRefuseControls) {
    const std::string sixty_four_e_acute = [] {
        std::string s;
        // Each step adds one character of two bytes, so the text has 64 characters in 128 bytes
        // and passes a limit of 64 only if characters are counted. The "x" added later makes 65.
        for (int i = 0; i < 64; ++i) s += "\xC3\xA9";
        return s;
    }();
    auto ok = validate_activity_text("client_name", sixty_four_e_acute, 64);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, sixty_four_e_acute);
    auto long_name = validate_activity_text("client_name", sixty_four_e_acute + "x", 64);
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().text(), "client_name exceeds 64 characters");
    auto tab = validate_activity_text("client_name", std::string("a\tb"), 64);
    ASSERT_FALSE(tab);
    EXPECT_EQ(tab.error().text(), "client_name must be printable");
    // The bytes C2 80 are U+0080, a control character beyond ASCII that a test for bytes below
    // 0x20 would miss.
    auto c1 = validate_activity_text("client_version", std::string("1\xC2\x80x"), 32);
    ASSERT_FALSE(c1);
    EXPECT_EQ(c1.error().text(), "client_version must be printable");
    // Blank text is a success that holds an empty optional, the same outcome as an absent value
    // below, so the result and the optional need separate checks.
    auto blank = validate_activity_text("client_name", std::string("   "), 64);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->has_value());
    // The trailing newline is trimmed before the check for controls; otherwise this would be
    // refused as the inner tab is.
    auto trimmed = validate_activity_text("client_name", std::string("  claude \n"), 64);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(*trimmed, "claude");
    auto absent = validate_activity_text("client_name", std::nullopt, 64);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace kestrune::api

namespace kestrune::api {
namespace {

TEST(FieldChecksTest, AgentSessionHintIsTrimmedAndBounded) {
    constexpr const char* kRefused = "agent_session_hint must be at most 256 bytes with no control characters";
    struct Case {
        std::optional<std::string> hint;
        std::string outcome;  // the hint given, "<none>", or the refusal
    };
    // Trimming precedes the limits: 256 letters between two spaces are 258 bytes and still pass.
    // It also removes the wide space U+3000. The literal "s\x01" "1" is split because the hex
    // escape would otherwise take in the digit after it.
    const Case cases[] = {
        {std::nullopt, "<none>"},
        {"", "<none>"},
        {" \t\u3000 ", "<none>"},
        {"  s1 ", "s1"},
        {" " + std::string(256, 'a') + " ", std::string(256, 'a')},
        {std::string(257, 'a'), kRefused},
        {"s\x01" "1", kRefused},
        {"s\xC2\x85x", kRefused},  // U+0085 inside the text
        {"s\u202E1", "s\u202E1"},   // bidi marks are the name check's concern
    };
    for (const auto& c : cases) {
        const auto result = validate_agent_session_hint(c.hint);
        const std::string got = !result ? result.error().text() : result->value_or("<none>");
        EXPECT_EQ(got, c.outcome) << c.hint.value_or("<absent>");
    }
}

TEST(FieldChecksTest, AgentChosenTextsRefuseSpoofingCharacters) {
    constexpr const char* kControl = "author must be at most 256 bytes with no control characters";
    constexpr const char* kBidi = "author must not contain line-separator or bidi characters";
    // Spaces at the ends do not count towards the 256 bytes, but a tab or newline there is
    // refused, unlike in the session hint, where it is trimmed away. "a\xC2\x9B" "b" is split
    // because b is a hex digit and would join the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"claude session 7", "<pass>"},
        {"  spaced  ", "<pass>"},
        {"", "<pass>"},
        {" " + std::string(256, 'a') + " ", "<pass>"},
        {std::string(257, 'a'), kControl},
        {"name\t", kControl},
        {"name\n", kControl},
        {"a\xC2\x9B" "b", kControl},
        {"a\u2028b", kBidi},
        {"a\u2029b", kBidi},
        {"user\u202Etnega", kBidi},
        {"a\u202Ab", kBidi},
        {"a\u2066b", kBidi},
        {"a\u2069b", kBidi},
        {"a\u200Fb", kBidi},
        {"caf\u00E9 \u65E5\u672C", "<pass>"},
    };
    for (const auto& [text, outcome] : cases) {
        EXPECT_EQ(refusal(validate_agent_chosen_text("author", text)), outcome) << text;
    }
}

}  // namespace
}  // namespace kestrune::api
