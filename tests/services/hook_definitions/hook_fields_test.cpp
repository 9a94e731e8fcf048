// The checks of a hook definition's fields, with the texts the page shows beside the field.
#include "services/hook_definitions/hook_fields.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::services::hook_definitions {
namespace {

using Check = std::function<Result<void>(std::string_view)>;

struct Case {
    const char* name;
    Check check;
    std::string value;
    std::string error;  // empty: accepted
};

constexpr const char* kAllowedEvents =
    "session_start, user_prompt_submit, pre_tool_use, post_tool_use, stop, pre_compact, pre_shell_execution";

TEST(HookFieldsTest, AcceptOrRefuseWithTheFieldsOwnText) {
    const std::string limit_text(kHookTextMaxBytes, 'x');
    const Case cases[] = {
        {"known event", validate_trigger_event, "stop", ""},
        {"event with a capital", validate_trigger_event, "Stop", std::string("unknown trigger_event 'Stop' (allowed: ") + kAllowedEvents + ")"},
        {"event with a dash", validate_trigger_event, "session-start",
         std::string("unknown trigger_event 'session-start' (allowed: ") + kAllowedEvents + ")"},
        {"empty event", validate_trigger_event, "", std::string("unknown trigger_event '' (allowed: ") + kAllowedEvents + ")"},
        {"name of 255 bytes", validate_hook_name, std::string(255, 'n'), ""},
        {"name of 256 bytes", validate_hook_name, std::string(256, 'n'), "name exceeds maximum size of 255 bytes"},
        {"empty name", validate_hook_name, "", "name must not be empty"},
        {"action at the limit", validate_hook_action, limit_text, ""},
        {"action over the limit, controls unread", validate_hook_action, limit_text + "\n",
         "action exceeds maximum size of 50000 bytes"},
        {"line feed after seven characters", validate_hook_action, "echo hi\nrm",
         "action contains control character (U+000A) at byte 7; only tab is allowed"},
        {"carriage return after a two-byte character", validate_hook_action, "\xC3\xA9\r",
         "action contains control character (U+000D) at byte 2; only tab is allowed"},
        {"only the first control is named", validate_hook_action, "a\x01\x02",
         "action contains control character (U+0001) at byte 1; only tab is allowed"},
        {"tab", validate_hook_tool_filter, "Bash\tEdit", ""},
        {"DEL", validate_hook_tool_filter, "Bash\x7F", "tool_filter contains control character (U+007F) at byte 4; only tab is allowed"},
        {"C1 next line", validate_hook_tool_filter, "\xC2\x85", "tool_filter contains control character (U+0085) at byte 0; only tab is allowed"},
        {"no-break space", validate_hook_tool_filter, "a\xC2\xA0" "b", ""},
        {"line separator", validate_hook_tool_filter, "\xE2\x80\xA8", ""},
        {"empty filter", validate_hook_tool_filter, "", ""},
        {"broken UTF-8", validate_hook_action, "\xFF", "action is not valid UTF-8"},
        {"drift threshold", validate_drift_threshold, "high", ""},
        {"unknown drift threshold", validate_drift_threshold, "extreme",
         "unknown drift_threshold 'extreme' (allowed: low, medium, high)"},
        {"fail mode", validate_fail_mode, "closed", ""},
        {"unknown fail mode", validate_fail_mode, "Open", "unknown fail_mode 'Open' (allowed: open, closed)"},
        {"install target", validate_install_target, "claude-code", ""},
        {"install target with a capital", validate_install_target, "Codex", "invalid install_targets entry: Codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = c.check(c.value);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().to_string(), c.error);
            EXPECT_EQ(checked.error().kind(), AppError::Kind::Invalid);
        }
    }
}

TEST(HookFieldsTest, EveryInstallTargetTheAgentsKnow) {
    for (const char* id : {"claude-code", "codex", "cursor", "gemini", "antigravity", "opencode", "copilot"}) {
        EXPECT_TRUE(validate_install_target(id)) << id;
    }
    for (const char* id : {"pre_shell_exec", "stop ", "aider", ""}) {
        EXPECT_FALSE(validate_trigger_event(id)) << id;
        EXPECT_FALSE(validate_install_target(id)) << id;
    }
}

}  // namespace
}  // namespace kestrune::services::hook_definitions
