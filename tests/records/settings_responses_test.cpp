/*
 * Pins the exact JSON text that to_json writes for project settings, the report hook setting and
 * the rescan settings. The comparisons cover the whole string, so member order, number format and
 * the choice between null and omission all count. The project settings tests start from
 * settings_view() and change a few members. kHead and kTail hold the expected text for that
 * unchanged view, split where an update's extra member goes.
 */
#include "api/records/settings_responses.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// Leaves role_cache, zerk_policy_locked and purged at their defaults, which kHead and kTail expect
// as null, false and no member at all.
ProjectSettingsView settings_view() {
    ProjectSettingsView view;
    view.report_hook_enabled = true;
    view.agent_artifact_paths = {{".claude/", ".cursor/"}, {"vendor/wt"}, {}};
    // Positional, in the order kTail lists the values, from zerk_alert_floor 0.35 to
    // zerk_max_file_guard 400.0.
    view.zerk = {0.35, 8.0, true, false, true, false, 2.5, 400.0};
    return view;
}

// The view's members before and after where `purged` goes.
constexpr const char* kHead =
    R"({"report_hook_enabled":true,"role_cache":null,)"
    R"("agent_artifact_paths":{"builtin":[".claude/",".cursor/"],"worktrees":["vendor/wt"],"extra":[]},)";
constexpr const char* kTail =
    R"("zerk_policy_locked":false,"zerk_alert_floor":0.35,"zerk_file_threshold":8.0,"zerk_send_diffs":true,)"
    R"("zerk_alert_on_deterministic":false,"zerk_notify":true,"zerk_send_prompts":false,"zerk_cost_ratio":2.5,)"
    R"("zerk_max_file_guard":400.0})";

TEST(SettingsResponsesTest, PurgedOnlyInTheAnswerOfAnUpdate) {
    const struct {
        std::optional<std::uint64_t> purged;
        // Carries its own trailing comma, because kHead already ends in one and kTail starts with
        // a member.
        std::string between;
    } cases[] = {
        {std::nullopt, ""},  // a read: omitted, not null
        {0, R"("purged":0,)"},
        {17, R"("purged":17,)"},
    };
    for (const auto& c : cases) {
        ProjectSettingsView view = settings_view();
        view.purged = c.purged;
        EXPECT_EQ(to_json(view), std::string(kHead) + c.between + kTail);
    }
}

TEST(SettingsResponsesTest, SharedRoleAndNonFiniteJudgementNumbers) {
    ProjectSettingsView view = settings_view();
    view.role_cache = "editor";
    view.zerk_policy_locked = true;
    // JSON has no NaN or infinity, so both must come out as null with the member kept.
    view.zerk.zerk_alert_floor = std::numeric_limits<double>::quiet_NaN();
    view.zerk.zerk_cost_ratio = std::numeric_limits<double>::infinity();
    // A large double takes the short exponent form, 1e20, while 8.0 keeps its ".0".
    view.zerk.zerk_max_file_guard = 1e20;
    EXPECT_EQ(to_json(view),
              R"({"report_hook_enabled":true,"role_cache":"editor",)"
              R"("agent_artifact_paths":{"builtin":[".claude/",".cursor/"],"worktrees":["vendor/wt"],"extra":[]},)"
              R"("zerk_policy_locked":true,"zerk_alert_floor":null,"zerk_file_threshold":8.0,"zerk_send_diffs":true,)"
              R"("zerk_alert_on_deterministic":false,"zerk_notify":true,"zerk_send_prompts":false,"zerk_cost_ratio":null,)"
              R"("zerk_max_file_guard":1e20})");
}

TEST(SettingsResponsesTest, ReportHookAndRescanSettings) {
    // Here an absent role is null, not left out as purged is.
    EXPECT_EQ(to_json(ReportHookSetting{false, std::nullopt}), R"({"report_hook_enabled":false,"role_cache":null})");
    EXPECT_EQ(to_json(ReportHookSetting{true, "owner"}), R"({"report_hook_enabled":true,"role_cache":"owner"})");

    const struct {
        RescanSettings settings;
        const char* json;
    } cases[] = {
        {{"manual", std::nullopt, std::nullopt}, R"({"cadence":"manual","last_scan_at":null,"next_scan_at":null})"},
        {{"weekly", "2024-05-01T10:00:00.000Z", "2024-05-08T10:00:00.000Z"},
         R"({"cadence":"weekly","last_scan_at":"2024-05-01T10:00:00.000Z","next_scan_at":"2024-05-08T10:00:00.000Z"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.settings), c.json);
}

}  // namespace
}  // namespace kestrune::api::records
