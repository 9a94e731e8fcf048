// The hook envelope and the payload readers every hook route uses.
#include "services/hooks/hook_envelope.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::services::hooks {
namespace {

using nlohmann::json;

// The body also carries an event member that none of the checks read back; its presence does not
// cause a refusal.
TEST(RecorderEnvelope, ReadsTheThreeMembersAndRefusesOtherShapes) {
    auto full = read_recorder_envelope(
        R"({"project_id":"p1","agent":"claude","event":"PostToolUse","payload":{"session_id":"s1"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->project_id, "p1");
    EXPECT_EQ(full->agent, "claude");
    EXPECT_EQ(full->payload_json(), json({{"session_id", "s1"}}));

    // Spaces around the object are allowed. A null agent reads as no agent, and a missing payload
    // reads as JSON null rather than an empty object, so the payload readers have to cope with
    // null as well.
    auto bare = read_recorder_envelope(R"( {"project_id":"p1","agent":null} )");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->agent);
    EXPECT_TRUE(bare->payload_json().is_null());
    // An array supplies the members by position: project id, agent, payload.
    EXPECT_TRUE(read_recorder_envelope(R"(["p1", "codex", {"cwd":"/w"}])"));

    // A repeated key refuses the body, and so does text after the closing brace. The agent may be
    // null but not a number, while project_id has to be present and a string.
    for (const char* refused : {"", "not json", "42", R"("p1")", R"({"agent":"claude"})",
                                R"({"project_id":"p1","project_id":"p2"})", R"({"project_id":7})",
                                R"({"project_id":"p1","agent":5})", R"({"project_id":"p1"} x)"}) {
        EXPECT_FALSE(read_recorder_envelope(refused)) << refused;
    }
}

// A session_id that is not a string, such as 7, counts as absent and lets conversation_id answer.
// A non-empty string that breaks the rules yields no id at all, even with a good conversation_id
// beside it.
TEST(PayloadReaders, SessionIdFallsBackOnlyWhenAbsentOrEmpty) {
    const std::string long_id(257, 's');
    struct Case {
        json payload;
        std::optional<std::string> expected;
    };
    // 256 characters pass and 257 do not. U+0090 is a control character that takes two bytes in
    // UTF-8, so a check for single bytes below 0x20 or equal to 0x7f would let it through.
    const Case cases[] = {
        {{{"session_id", "s1"}, {"conversation_id", "c1"}}, "s1"},
        {{{"session_id", ""}, {"conversation_id", "c1"}}, "c1"},
        {{{"conversation_id", "c1"}}, "c1"},
        {{{"session_id", 7}, {"conversation_id", "c1"}}, "c1"},
        {{{"session_id", long_id}, {"conversation_id", "c1"}}, std::nullopt},
        {{{"session_id", std::string(256, 's')}}, std::string(256, 's')},
        {{{"session_id", "s\t1"}}, std::nullopt},
        {{{"session_id", "s\x7f"}}, std::nullopt},
        {{{"session_id", "s\u0090"}}, std::nullopt},
        {json::object(), std::nullopt},
        {json(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hook_session_id(c.payload), c.expected) << c.payload.dump();
}

TEST(PayloadReaders, AgentNamesAreTheExactShortForms) {
    for (const char* name : {"claude", "codex", "cursor", "gemini", "copilot", "antigravity", "opencode"}) {
        EXPECT_EQ(recorder_agent_name(std::string(name)), name);
    }
    for (const char* other : {"Claude", "claude-code", "", "gpt"}) EXPECT_EQ(recorder_agent_name(std::string(other)), "unknown");
    EXPECT_EQ(recorder_agent_name(std::nullopt), "unknown");
}

TEST(PayloadReaders, BoundedTextsAndTools) {
    const json payload = {{"agent_id", std::string(256, 'a')},
                          {"too_long", std::string(257, 'a')},
                          {"tool_input", {{"command", "ls"}}},
                          {"workspace_roots", {"/w", "/v"}}};
    EXPECT_EQ(bounded_payload_text(payload, "/agent_id", 256), std::string(256, 'a'));
    EXPECT_EQ(bounded_payload_text(payload, "/too_long", 256), std::nullopt);
    EXPECT_EQ(bounded_payload_text(payload, "/tool_input/command", 256), "ls");
    EXPECT_EQ(first_payload_string(payload, {"/cwd", "/workspace_roots/0"}), "/w");
    // An index past the end and a token that is no index both count as absent instead of throwing.
    EXPECT_EQ(first_payload_string(payload, {"/workspace_roots/2", "/workspace_roots/x"}), std::nullopt);

    struct Case {
        json payload;
        std::optional<std::string> name;
        std::optional<ToolKind> kind;
    };
    // A non-empty tool_name is returned as sent, and its kind depends on case: "bash" has none,
    // while the "Bash" derived from afterShellExecution is a shell. The event name is consulted
    // when tool_name is missing or empty.
    const Case cases[] = {
        {{{"tool_name", "Write"}}, "Write", ToolKind::FileEdit},
        {{{"tool_name", "apply_patch"}}, "apply_patch", ToolKind::ApplyPatch},
        {{{"tool_name", "run_shell_command"}}, "run_shell_command", ToolKind::Shell},
        {{{"tool_name", "bash"}}, "bash", std::nullopt},
        {{{"hook_event_name", "afterShellExecution"}}, "Bash", ToolKind::Shell},
        {{{"hook_event_name", "afterFileEdit"}}, "Edit", ToolKind::FileEdit},
        {{{"tool_name", ""}, {"hook_event_name", "afterFileEdit"}}, "Edit", ToolKind::FileEdit},
        {{{"hook_event_name", "beforeSubmitPrompt"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto name = hook_tool_name(c.payload);
        EXPECT_EQ(name, c.name) << c.payload.dump();
        EXPECT_EQ(name ? tool_kind(*name) : std::nullopt, c.kind) << c.payload.dump();
    }
}

TEST(PayloadReaders, Durations) {
    struct Case {
        json value;
        std::optional<std::int64_t> expected;
    };
    // Fractions round to the nearest whole number, with 12.5 going up to 13. The largest unsigned
    // value is clamped to the signed maximum, since a plain cast would turn it into -1.
    const Case cases[] = {
        {12, 12}, {0, 0}, {-1, std::nullopt}, {12.5, 13}, {12.4, 12}, {-3.2, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {"12", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(payload_duration(&c.value), c.expected) << c.value.dump();
    // A null pointer stands for a missing member, distinct from the JSON null in the table.
    EXPECT_EQ(payload_duration(nullptr), std::nullopt);
}

}  // namespace
}  // namespace kestrune::services::hooks
