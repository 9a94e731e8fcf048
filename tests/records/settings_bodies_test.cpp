/*
 * Reads the settings bodies and checks the values they give and their exact refusals. The internal
 * settings record takes an object, not an array, and mixes two kinds of member: named ones, read
 * as they arrive, and zerk_ ones, gathered and read once the object has ended. That split decides
 * which of two errors is reported and at what column. The project settings and purge records have
 * one member each and take either form.
 */
#include "api/records/settings_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

// A depth of 2 gives [[]]. The brackets hold nothing, so nesting is the one thing tested.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SetInternalSettingsBodyTest, ReadsNamedMembersAndGathersZerkMembers) {
    // A refused body would also give this default record, but accepted adds a test failure for it.
    const auto empty = accepted<SetInternalSettingsBody>("{}");
    EXPECT_FALSE(empty.report_hook_enabled.has_value());
    EXPECT_FALSE(empty.agent_artifact_paths.has_value());
    EXPECT_FALSE(empty.zerk.zerk_notify.has_value());
    EXPECT_FALSE(empty.zerk.zerk_cost_ratio.has_value());

    // Numbers may be written as integers or with an exponent: -2, 3 and 1e2 read as -2.0, 3.0 and
    // 100.0. Keys match by exact case, so Zerk_notify and Extra are dropped whatever they hold,
    // and the repeated unknown theme is no error.
    const auto full = accepted<SetInternalSettingsBody>(
        R"({"theme":"dark","zerk_alert_floor":0.25,"zerk_file_threshold":-2,"zerk_send_diffs":false,)"
        R"("zerk_alert_on_deterministic":true,"zerk_notify":null,"zerk_send_prompts":true,"zerk_cost_ratio":3,)"
        R"("zerk_max_file_guard":1e2,"report_hook_enabled":true,"agent_artifact_paths":{"extra":["b/**","",)"
        R"("b/**"],"Extra":1},"theme":{"t":[1]},"Zerk_notify":"x"})");
    EXPECT_EQ(full.report_hook_enabled, true);
    ASSERT_TRUE(full.agent_artifact_paths.has_value());
    // The list is kept as sent: its order, the empty text and the repeat.
    EXPECT_EQ(full.agent_artifact_paths->extra, (std::vector<std::string>{"b/**", "", "b/**"}));
    const ZerkSettingsPatch& zerk = full.zerk;
    EXPECT_EQ(zerk.zerk_alert_floor, 0.25);
    EXPECT_EQ(zerk.zerk_file_threshold, -2.0);
    EXPECT_EQ(zerk.zerk_send_diffs, false);
    EXPECT_EQ(zerk.zerk_alert_on_deterministic, true);
    EXPECT_FALSE(zerk.zerk_notify.has_value());
    EXPECT_EQ(zerk.zerk_send_prompts, true);
    EXPECT_EQ(zerk.zerk_cost_ratio, 3.0);
    EXPECT_EQ(zerk.zerk_max_file_guard, 100.0);

    // The outer array is the record in array form and the inner one its extra list. A bare [] is
    // refused for want of that element.
    const auto array_extras = accepted<SetInternalSettingsBody>(R"({"agent_artifact_paths":[[]]})");
    ASSERT_TRUE(array_extras.agent_artifact_paths.has_value());
    EXPECT_TRUE(array_extras.agent_artifact_paths->extra.empty());
    EXPECT_FALSE(accepted<SetInternalSettingsBody>(R"({"agent_artifact_paths":null})").agent_artifact_paths.has_value());

    // The top-level object is the first level: 126 arrays inside a kept member reach the limit.
    EXPECT_TRUE(read_json_body<SetInternalSettingsBody>(R"({"theme":)" + nested_arrays(126) + "}").has_value());
}

TEST(SetInternalSettingsBodyTest, Refusals) {
    // One level more than the accepted body above: the object and 127 arrays make 128. The refusal
    // falls on the last opening bracket, after the 9 characters up to the colon, so at column 136.
    const std::string deep = R"({"theme":)" + nested_arrays(127) + "}";
    // A repeated named member is refused at its second key, column 49, while a repeated zerk_
    // member waits for the closing brace, column 40. Null counts as a first occurrence in both. A
    // bad named member wins over an earlier bad zerk_ one, because the zerk_ values are looked at
    // last; bad syntax is reported where it stands, with its path.
    expect_refusals<SetInternalSettingsBody>({
        mismatch("[]", "invalid type: sequence, expected struct SetInternalSettingsBody at line 1 column 0"),
        mismatch("null", "invalid type: null, expected struct SetInternalSettingsBody at line 1 column 4"),
        // Gathered members: no path, placed at the object's end.
        mismatch(R"({"zerk_cost_ratio": "3"})", R"(invalid type: string "3", expected f64 at line 1 column 24)"),
        mismatch(R"({"zerk_alert_floor":true})", "invalid type: boolean `true`, expected f64 at line 1 column 25"),
        mismatch(R"({"zerk_notify":1})", "invalid type: integer `1`, expected a boolean at line 1 column 17"),
        mismatch(R"({"zerk_notify":1.0})", "invalid type: floating point `1.0`, expected a boolean at line 1 column 19"),
        mismatch(R"({"zerk_send_prompts":[]})", "invalid type: sequence, expected a boolean at line 1 column 24"),
        mismatch(R"({"zerk_notify":true,"zerk_notify":false})", "duplicate field `zerk_notify` at line 1 column 40"),
        mismatch(R"({"zerk_notify":null,"zerk_notify":null})", "duplicate field `zerk_notify` at line 1 column 39"),
        // Kept members are read in arrival order, after every named member.
        mismatch(R"({"zerk_notify":true,"zerk_notify":true,"zerk_send_diffs":1.5})",
                 "duplicate field `zerk_notify` at line 1 column 61"),
        mismatch(R"({"zerk_notify":1,"report_hook_enabled":"x"})",
                 R"(report_hook_enabled: invalid type: string "x", expected a boolean at line 1 column 42)"),
        // Named members: read at once, with their path.
        mismatch(R"({"report_hook_enabled":null,"report_hook_enabled":true})",
                 "duplicate field `report_hook_enabled` at line 1 column 49"),
        mismatch(R"({"agent_artifact_paths":{}})", "agent_artifact_paths: missing field `extra` at line 1 column 26"),
        mismatch(R"({"agent_artifact_paths":{"extra":["a",1]}})",
                 "agent_artifact_paths.extra[1]: invalid type: integer `1`, expected a string at line 1 column 39"),
        mismatch(R"({"agent_artifact_paths":[["a",1]]})",
                 "agent_artifact_paths[0][1]: invalid type: integer `1`, expected a string at line 1 column 31"),
        mismatch(R"({"agent_artifact_paths":[]})",
                 "agent_artifact_paths: invalid length 0, expected struct AgentArtifactExtrasBody with 1 element at "
                 "line 1 column 26"),
        mismatch(R"({"agent_artifact_paths":{"extra":null}})",
                 "agent_artifact_paths.extra: invalid type: null, expected a sequence at line 1 column 37"),
        // Every remaining member is read whole, so its syntax and nesting count.
        malformed(R"({"zerk_notify":tru})", "zerk_notify: expected ident at line 1 column 19"),
        malformed(deep, "theme: recursion limit exceeded at line 1 column " + std::to_string(9 + 127)),
    });
}

TEST(SetProjectSettingsBodyTest, MemberMayBeLeftOffEitherForm) {
    // Unlike the records that want a full array, this one takes [] and reads it as unset.
    // Comparing optionals keeps unset apart from false.
    for (const auto& [body, value] : std::vector<std::pair<std::string, std::optional<bool>>>{
             {"{}", std::nullopt},
             {"[]", std::nullopt},
             {"[null]", std::nullopt},
             {R"({"report_hook_enabled":null})", std::nullopt},
             {R"({"theme":"dark"})", std::nullopt},
             {"[true]", true},
             {R"({"report_hook_enabled":false})", false},
         }) {
        SCOPED_TRACE(body);
        EXPECT_EQ(accepted<SetProjectSettingsBody>(body).report_hook_enabled, value);
    }
    expect_refusals<SetProjectSettingsBody>({
        malformed("[true, false]", "trailing characters at line 1 column 8"),
        mismatch(R"({"report_hook_enabled":1})",
                 "report_hook_enabled: invalid type: integer `1`, expected a boolean at line 1 column 24"),
        mismatch(R"(["yes"])", R"([0]: invalid type: string "yes", expected a boolean at line 1 column 6)"),
        mismatch("true", "invalid type: boolean `true`, expected struct SetProjectSettingsBody at line 1 column 4"),
    });
}

// The shared table builds its bodies and columns from the member's name: {"project_id":5} is 16
// characters long, so the wrong type is expected at column 15.
TEST(PurgeIgnoredRequestTest, OneRequiredText) {
    expect_one_required_text<PurgeIgnoredRequest>("project_id", &PurgeIgnoredRequest::project_id);
}

}  // namespace
}  // namespace kestrune::api::records
