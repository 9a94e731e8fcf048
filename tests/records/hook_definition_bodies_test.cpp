/*
 * Feeds JSON text to the readers of the create and update hook bodies and checks the record, or
 * the exact refusal, that comes back. Either body may be an object, with its members in any order,
 * or an array in a fixed order. Accepted bodies are compared member by member; refusals go to a
 * shared helper as pairs of body and message. The messages end in a line and column, so a change
 * to a body's text usually means counting its column again.
 */
#include "api/records/hook_definition_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

TEST(CreateHookRequestTest, RequiredTextsAndOptionalValues) {
    // Three spellings of the same hook must read alike. The second one shuffles the members and
    // adds `install_targets`, which the create body does not have: the update reader refuses a
    // number in that list, so passing here shows that an unknown member is dropped without a type
    // check. The array form has to spell out its five optional members as nulls.
    for (const std::string body : {
             R"({"project_id":"p","name":"n","trigger_event":"stop","action":"warn"})",
             R"({"priority":null,"action":"warn","trigger_event":"stop","name":"n","project_id":"p","install_targets":[1]})",
             R"(["p","n","stop","warn",null,null,null,null,null])",
         }) {
        // Adds the body to any failure below, since the checks themselves do not show which
        // spelling was being read.
        SCOPED_TRACE(body);
        const auto hook = accepted<CreateHookRequest>(body);
        EXPECT_EQ(hook.project_id, "p");
        EXPECT_EQ(hook.name, "n");
        EXPECT_EQ(hook.trigger_event, "stop");
        EXPECT_EQ(hook.action, "warn");
        // The chain asks whether a value is present, not what it is: an optional text holding ""
        // would count as true and fail here.
        EXPECT_FALSE(hook.priority || hook.active || hook.tool_filter || hook.drift_threshold || hook.fail_mode);
    }

    // Values are handed over unchecked: checking them is the hook definitions API's.
    const auto loose = accepted<CreateHookRequest>(
        R"({"project_id":"","name":"","trigger_event":"Stop","action":"a\nb","priority":-3,"active":false,)"
        R"("tool_filter":"Bash\u007f","drift_threshold":"0.5","fail_mode":""})");
    EXPECT_EQ(loose.trigger_event, "Stop");
    // The raw string holds a backslash and an n, which JSON decodes to a real line break, so the
    // expected text is three characters long.
    EXPECT_EQ(loose.action, "a\nb");
    EXPECT_EQ(loose.priority, -3);
    // Comparing with `false` also proves presence, because an empty optional is not equal to any
    // value.
    EXPECT_EQ(loose.active, false);
    EXPECT_EQ(loose.tool_filter, "Bash\x7f");
    // The threshold is a text member: "0.5" in quotes is kept as written, while the bare number
    // 0.5 is among the refusals below.
    EXPECT_EQ(loose.drift_threshold, "0.5");
    EXPECT_EQ(loose.fail_mode, "");

    // All nine places are filled, with a different value in each text member, so two swapped
    // members would show up.
    const auto positional =
        accepted<CreateHookRequest>(R"(["p","n","e","a",-9223372036854775808,true,"t","high","closed"])");
    // The lowest signed 64-bit number must survive exactly; reading it by negating a positive
    // 64-bit value would overflow.
    EXPECT_EQ(positional.priority, INT64_MIN);
    EXPECT_EQ(positional.active, true);
    EXPECT_EQ(positional.tool_filter, "t");
    EXPECT_EQ(positional.drift_threshold, "high");
    EXPECT_EQ(positional.fail_mode, "closed");
}

TEST(CreateHookRequestTest, Refusals) {
    // A valid start that ends in a comma, so each case appends one bad member and the closing
    // brace. With all four required members present, the refusal can only come from what was
    // appended.
    const std::string base = R"({"project_id":"p","name":"n","trigger_event":"e","action":"a",)";
    // Gives the column where the reader stops, from the text consumed up to that point. `base` is
    // 62 characters long and `"priority":2.0` is 14, so that case expects column 76. For a
    // duplicate the tail ends at the repeated name, as in 62 + 6 = 68 for `"name"`, because the
    // refusal comes before its value is read.
    const auto column = [&](std::string_view tail) { return std::to_string(base.size() + tail.size()); };
    // Missing members are reported at the closing brace, first in declaration order: the second
    // body lacks both `name` and `action`, and only `name` is named. A number with a fraction or
    // exponent is refused for `priority` even when it is whole, and 9223372036854775808, one past
    // the largest i64, is an invalid value rather than an invalid type. Too few elements are a
    // mismatch, but a tenth element is malformed, reported at its first character.
    expect_refusals<CreateHookRequest>({
        mismatch("{}", "missing field `project_id` at line 1 column 2"),
        mismatch(R"({"project_id":"p","trigger_event":"e"})", "missing field `name` at line 1 column 38"),
        mismatch(R"({"project_id":null})", "project_id: invalid type: null, expected a string at line 1 column 18"),
        mismatch(base + R"("priority":2.0})",
                 "priority: invalid type: floating point `2.0`, expected i64 at line 1 column " + column(R"("priority":2.0)")),
        mismatch(base + R"("priority":1e3})",
                 "priority: invalid type: floating point `1000.0`, expected i64 at line 1 column " + column(R"("priority":1e3)")),
        mismatch(base + R"("priority":"5"})",
                 R"(priority: invalid type: string "5", expected i64 at line 1 column )" + column(R"("priority":"5")")),
        mismatch(base + R"("priority":9223372036854775808})",
                 "priority: invalid value: integer `9223372036854775808`, expected i64 at line 1 column " +
                     column(R"("priority":9223372036854775808)")),
        mismatch(base + R"("active":1})",
                 "active: invalid type: integer `1`, expected a boolean at line 1 column " + column(R"("active":1)")),
        mismatch(base + R"("active":"true"})",
                 R"(active: invalid type: string "true", expected a boolean at line 1 column )" + column(R"("active":"true")")),
        mismatch(base + R"("drift_threshold":0.5})",
                 "drift_threshold: invalid type: floating point `0.5`, expected a string at line 1 column " +
                     column(R"("drift_threshold":0.5)")),
        mismatch(base + R"("name":"n"})", "duplicate field `name` at line 1 column " + column(R"("name")")),
        mismatch(base + R"("priority":null,"priority":1})",
                 "duplicate field `priority` at line 1 column " + column(R"("priority":null,"priority")")),
        mismatch(R"(["p","n","stop","warn"])",
                 "invalid length 4, expected struct CreateHookRequest with 9 elements at line 1 column 23"),
        mismatch(R"("hook")", R"(invalid type: string "hook", expected struct CreateHookRequest at line 1 column 6)"),
        malformed(R"(["p","n","e","a",null,null,null,null,null,null])", "trailing characters at line 1 column 43"),
    });
}

TEST(UpdateHookRequestTest, EveryMemberOptional) {
    // Here `project_id` is an unknown member and is ignored, and a null list leaves
    // `install_targets` empty.
    const auto nothing = accepted<UpdateHookRequest>(R"({"project_id":"p","install_targets":null})");
    EXPECT_FALSE(nothing.name || nothing.trigger_event || nothing.action || nothing.priority || nothing.active ||
                 nothing.tool_filter || nothing.drift_threshold || nothing.fail_mode || nothing.install_targets);
    // The array form needs all nine elements even when none of them carries a value; `[]` is
    // refused below.
    EXPECT_EQ(accepted<UpdateHookRequest>("[null,null,null,null,null,null,null,null,null]").name, std::nullopt);

    // An empty list is a value, unlike null or absence.
    EXPECT_EQ(accepted<UpdateHookRequest>(R"({"install_targets":[]})").install_targets, std::vector<std::string>{});
    // Order, empty texts and repeats are kept as sent.
    EXPECT_EQ(accepted<UpdateHookRequest>(R"({"install_targets":["claude","","claude"]})").install_targets,
              (std::vector<std::string>{"claude", "", "claude"}));

    // Positions start with `name`; `install_targets` is last.
    const auto positional = accepted<UpdateHookRequest>(R"(["n","e","a",0,false,"","low","open",["x"]])");
    EXPECT_EQ(positional.name, "n");
    EXPECT_EQ(positional.trigger_event, "e");
    EXPECT_EQ(positional.action, "a");
    // Zero, like `false` and "" below, must arrive as a value that was given, not be taken for an
    // absent one.
    EXPECT_EQ(positional.priority, 0);
    EXPECT_EQ(positional.active, false);
    EXPECT_EQ(positional.tool_filter, "");
    EXPECT_EQ(positional.drift_threshold, "low");
    EXPECT_EQ(positional.fail_mode, "open");
    EXPECT_EQ(positional.install_targets, std::vector<std::string>{"x"});
}

TEST(UpdateHookRequestTest, Refusals) {
    // An element's refusal names its zero-based place, as in `install_targets[1]`. Columns depend
    // on the value's kind: a string is refused at its closing quote, but a map before its brace is
    // consumed, so `{"install_targets":{}}` reports 19, the colon, and not 20.
    expect_refusals<UpdateHookRequest>({
        mismatch("[]", "invalid length 0, expected struct UpdateHookRequest with 9 elements at line 1 column 2"),
        mismatch(R"(["n"])", "invalid length 1, expected struct UpdateHookRequest with 9 elements at line 1 column 5"),
        mismatch(R"({"install_targets":["a",1]})",
                 "install_targets[1]: invalid type: integer `1`, expected a string at line 1 column 25"),
        mismatch(R"({"install_targets":"a"})",
                 R"(install_targets: invalid type: string "a", expected a sequence at line 1 column 22)"),
        mismatch(R"({"install_targets":{}})", "install_targets: invalid type: map, expected a sequence at line 1 column 19"),
        mismatch(R"({"priority":1.5})", "priority: invalid type: floating point `1.5`, expected i64 at line 1 column 15"),
        mismatch(R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"),
        mismatch("false", "invalid type: boolean `false`, expected struct UpdateHookRequest at line 1 column 5"),
    });
}

}  // namespace
}  // namespace kestrune::api::records
