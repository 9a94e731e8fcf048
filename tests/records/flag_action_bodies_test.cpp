/*
 * Checks how a flag action body is read, from objects and from arrays, and which message a refusal
 * carries. `accepted` hands back the read record for comparison, while `expect_refusals` takes
 * bodies with their messages, marked as a mismatch in shape or as malformed text. The array order
 * is label_key, hash, action, ms_to_tap, to_task_id, new_ticket_name, so the one required member
 * sits third.
 */
#include "api/records/flag_action_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

TEST(FlagActionBodyTest, OnlyActionIsRequired) {
    const auto bare = accepted<FlagActionBody>(R"({"action":"keep","receipt_id":"r"})");
    EXPECT_EQ(bare.action, "keep");
    // Tests presence, not content: an ms_to_tap of 0 would count as set. The unknown receipt_id
    // leaves no trace.
    EXPECT_FALSE(bare.label_key || bare.hash || bare.ms_to_tap || bare.to_task_id || bare.new_ticket_name);
    // The operation, not the reader, checks the word.
    EXPECT_EQ(accepted<FlagActionBody>(R"({"action":"shred"})").action, "shred");

    // Zero stays a set value, distinct from null and from an array that stops after `action`; both
    // of those read as nullopt.
    for (const auto& [body, ms] : std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{
             {R"({"action":"keep","ms_to_tap":0})", 0u},
             {R"({"action":"keep","ms_to_tap":4294967295})", 4294967295u},
             {R"({"action":"keep","ms_to_tap":null})", std::nullopt},
             {R"([null,null,"keep"])", std::nullopt},
             {R"([null,null,"keep",12])", 12u},
         }) {
        SCOPED_TRACE(body);
        const auto flag = accepted<FlagActionBody>(body);
        EXPECT_EQ(flag.action, "keep");
        EXPECT_EQ(flag.ms_to_tap, ms);
    }

    const auto full = accepted<FlagActionBody>(R"(["l","h","move_new",250,"t","ticket"])");
    EXPECT_EQ(full.label_key, "l");
    EXPECT_EQ(full.hash, "h");
    EXPECT_EQ(full.action, "move_new");
    EXPECT_EQ(full.ms_to_tap, 250u);
    EXPECT_EQ(full.to_task_id, "t");
    EXPECT_EQ(full.new_ticket_name, "ticket");
    // Five elements are enough to reach to_task_id; the ticket name may be left off.
    EXPECT_EQ(accepted<FlagActionBody>(R"(["l","h","keep",null,"t"])").to_task_id, "t");
}

TEST(FlagActionBodyTest, Refusals) {
    // Positions 0 and 1 may be left off, so any array too short to reach `action` misses position 2.
    const std::string too_short = "invalid length 2, expected struct FlagActionBody with 6 elements";
    // Doubled braces are fmt's escape for literal ones.
    const auto with_ms = [](std::string_view value) { return fmt::format(R"({{"action":"keep","ms_to_tap":{}}})", value); };
    // The value is followed by one closing brace, so its last character is at size minus one: for
    // -1 the body has 32 characters and the column is 31.
    const auto at_end = [&](std::string_view value) { return std::to_string(with_ms(value).size() - 1); };
    // Integers that fit 64 bits are refused by value, so 4294967296 and -1 are shown as integers.
    // One step beyond the signed minimum or the unsigned maximum they turn into floating point and
    // are refused by type, and so is 250.0 although it is whole.
    expect_refusals<FlagActionBody>({
        mismatch(R"({"label_key":"l","hash":"h","ms_to_tap":1})", "missing field `action` at line 1 column 42"),
        mismatch(R"({"action":null})", "action: invalid type: null, expected a string at line 1 column 14"),
        mismatch(with_ms("4294967296"),
                 "ms_to_tap: invalid value: integer `4294967296`, expected u32 at line 1 column " + at_end("4294967296")),
        mismatch(with_ms("-1"), "ms_to_tap: invalid value: integer `-1`, expected u32 at line 1 column " + at_end("-1")),
        mismatch(with_ms("-9223372036854775809"),
                 "ms_to_tap: invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column " +
                     at_end("-9223372036854775809")),
        mismatch(with_ms("18446744073709551616"),
                 "ms_to_tap: invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column " +
                     at_end("18446744073709551616")),
        mismatch(with_ms("1.5"), "ms_to_tap: invalid type: floating point `1.5`, expected u32 at line 1 column " + at_end("1.5")),
        mismatch(with_ms("250.0"),
                 "ms_to_tap: invalid type: floating point `250.0`, expected u32 at line 1 column " + at_end("250.0")),
        mismatch(with_ms(R"("300")"),
                 R"(ms_to_tap: invalid type: string "300", expected u32 at line 1 column )" + at_end(R"("300")")),
        mismatch(R"({"action":"keep","hash":"a","hash":"a"})", "duplicate field `hash` at line 1 column 34"),
        mismatch("[]", too_short + " at line 1 column 2"),
        mismatch(R"(["keep"])", too_short + " at line 1 column 8"),
        mismatch(R"([null,null])", too_short + " at line 1 column 11"),
        mismatch(R"([null,null,"keep","250"])",
                 R"([3]: invalid type: string "250", expected u32 at line 1 column 23)"),
        mismatch("null", "invalid type: null, expected struct FlagActionBody at line 1 column 4"),
        malformed(R"([null,null,"keep",null,null,null,null])", "trailing characters at line 1 column 34"),
    });
}

}  // namespace
}  // namespace kestrune::api::records
