/*
 * Checks how Kestrune's own entries in agent settings and hooks files are told apart from the
 * user's, and that taking them out leaves the user's in place. The marker tests parse into
 * OrderedJson, where repeated keys survive, while the strip and search tests use nlohmann::json
 * and the verdict test passes raw text. The strip functions edit the value they are given and
 * return whether they changed it, so two tests call them twice: the first call must report a
 * change and the second must find nothing left.
 */
#include "integrations/managed_markers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/recorder_detection.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {
namespace {

// Takes the parsed value without looking for an error first, so it is only for texts that are
// valid JSON.
OrderedJson parse_marked(std::string_view text) { return parse_ordered_json(text).value(); }

constexpr std::string_view kRecorder = R"(node -e \"/*kestrune-hook*/require('http')\")";

TEST(ManagedMarker, OnlyTheExactHeaderAtTheLastOccurrenceCounts) {
    // The value must be the string "1", and the header name must match in case. With repeated keys
    // the last one decides at both levels: "1" then "0" is not managed, and a later "headers"
    // array hides an earlier object that held the marker.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"headers": {"X-Kestrune-Managed": "1"}})", true},
        {R"({"headers": {"X-Kestrune-Managed": 1}})", false},
        {R"({"headers": {"X-Kestrune-Managed": "true"}})", false},
        {R"({"headers": {"x-kestrune-managed": "1"}})", false},
        {R"({"headers": {"X-Kestrune-Managed": "1", "X-Kestrune-Managed": "0"}})", false},
        {R"({"headers": {"X-Kestrune-Managed": "0"}, "headers": {"X-Kestrune-Managed": "1"}})", true},
        {R"({"headers": {"X-Kestrune-Managed": "1"}, "headers": []})", false},
        {R"(["headers"])", false},
    };
    for (const auto& [entry, managed] : cases) EXPECT_EQ(has_managed_marker(parse_marked(entry)), managed) << entry;

    // The marker counts only inside the server named kestrune. The same header on another server,
    // or an mcpServers that is an array, gives false.
    EXPECT_TRUE(kestrune_server_is_managed(parse_marked(R"({"mcpServers": {"kestrune": {"headers": {"X-Kestrune-Managed": "1"}}}})")));
    EXPECT_FALSE(kestrune_server_is_managed(parse_marked(R"({"mcpServers": {"kestrune": {"url": "mine"}}})")));
    EXPECT_FALSE(kestrune_server_is_managed(parse_marked(R"({"mcpServers": {"other": {"headers": {"X-Kestrune-Managed": "1"}}}})")));
    EXPECT_FALSE(kestrune_server_is_managed(parse_marked(R"({"mcpServers": []})")));
}

TEST(StripSettings, RemovesOnlyKestrunesEntries) {
    // The text is a fmt pattern, so doubled braces become single ones and {0} becomes the recorder
    // command.
    nlohmann::json settings = nlohmann::json::parse(fmt::format(R"({{
        "_kestrune_managed": {{"version": 1}},
        "mcpServers": {{"kestrune": {{"url": "x"}}, "_kestrune_managed": 1, "mine": {{"url": "y"}}}},
        "hooks": {{
            "_kestrune_managed": true,
            "Stop": [{{"hooks": [{{"command": "{0}"}}]}}, {{"hooks": [{{"command": "echo mine"}}]}}],
            "PreToolUse": [{{"_kestrune": true, "hooks": [{{"command": "echo emitted"}}]}},
                           {{"_kestrune": "system", "hooks": [{{"command": "echo gemini"}}]}}],
            "Notes": "not an array"
        }},
        "theme": "dark"
    }})", kRecorder));
    // Markers go from three places: the root, mcpServers and hooks. The first Stop group goes
    // because its only hook is a recorder. In PreToolUse the group with "_kestrune": true goes
    // although its command is no recorder, while the one with "system" stays, since only true
    // marks a group here.
    EXPECT_TRUE(strip_settings_kestrune_server(settings));
    EXPECT_EQ(settings, nlohmann::json::parse(R"({
        "mcpServers": {"mine": {"url": "y"}},
        "hooks": {
            "Stop": [{"hooks": [{"command": "echo mine"}]}],
            "PreToolUse": [{"_kestrune": "system", "hooks": [{"command": "echo gemini"}]}],
            "Notes": "not an array"
        },
        "theme": "dark"
    })"));
    EXPECT_FALSE(strip_settings_kestrune_server(settings));

    // The nested braces make the object {"hooks": "text"}. Hooks that are not an object must be
    // passed over and reported as no change.
    nlohmann::json no_hooks = {{"hooks", "text"}};
    EXPECT_FALSE(strip_settings_managed_hooks(no_hooks));
}

// Own needs every hook to be a plain recorder and no other top-level content, Mixed is a recorder
// beside anything else, and Foreign means no recorder was found. Only Foreign carries a reason
// here.
TEST(ForeignHooksFile, TellsOwnFromTheUsersAndMixed) {
    using Kind = HooksFileVerdict::Kind;
    // fmt does not read braces inside an argument, so this finished JSON can be put into the
    // patterns below without doubling them again.
    const std::string recorder = fmt::format(R"({{"type": "command", "command": "{}", "timeoutSec": 5}})", kRecorder);
    const std::string not_json =
        "it is not valid JSON, so Kestrune cannot tell whether it wrote it and did not overwrite it; Kestrune keeps "
        "its recorders in a file of this name, so move your hooks to another file in .github/hooks";
    const std::string no_recorder =
        "none of its hooks is a Kestrune recorder, so it is your own file and Kestrune did not overwrite it; Kestrune "
        "keeps its recorders in a file of this name, so move your hooks to another file in .github/hooks";
    struct Case {
        const char* what;
        std::string text;
        Kind kind;
        std::string reason;
    };
    // An empty event list such as "x": [] does not keep a file from being Own, but one extra
    // member in a recorder, here env, makes it Mixed. The array [1, 2] is valid JSON, so it gets
    // the no-recorder reason and not the parse one.
    const std::vector<Case> cases = {
        {"recorders only", fmt::format(R"({{"version": 1, "hooks": {{"sessionStart": [{0}], "stop": [{0}], "x": []}}}})", recorder),
         Kind::Own, ""},
        {"a recorder with an extra member",
         fmt::format(R"({{"hooks": {{"stop": [{{"command": "{}", "env": {{}}}}]}}}})", kRecorder), Kind::Mixed, ""},
        {"a user hook beside a recorder",
         fmt::format(R"({{"hooks": {{"stop": [{}, {{"command": "echo mine"}}]}}}})", recorder), Kind::Mixed, ""},
        {"another top-level member", fmt::format(R"({{"hooks": {{"stop": [{}]}}, "mine": 1}})", recorder), Kind::Mixed, ""},
        {"the user's hooks only", R"({"hooks": {"stop": [{"command": "echo mine"}]}})", Kind::Foreign, no_recorder},
        {"an array", "[1, 2]", Kind::Foreign, no_recorder},
        {"a command too short to be a recorder", R"({"hooks": {"stop": [{"command": "node -e \"/*kestrune-hook"}]}})",
         Kind::Foreign, no_recorder},
        {"not JSON", "{\"hooks\": ", Kind::Foreign, not_json},
    };
    for (const Case& c : cases) {
        const HooksFileVerdict verdict = foreign_hooks_file_reason(c.text);
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        EXPECT_EQ(verdict.reason, c.reason) << c.what;
    }
}

TEST(RecorderDetection, FindsRecordersAnywhereButInEmittedGroups) {
    const auto is_recorder = [](std::string_view command) { return mentions_recorder(command); };
    // A group with "_kestrune": true is skipped with all it holds, while "system" is searched. A
    // "command" that is a number does not end the search, and one that is an object is searched in
    // turn, but text under another key, here "x", is no command.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"hooks": {"Stop": [{"_kestrune": true, "hooks": [{"command": "x kestrune-hook"}]}]}})", false},
        {R"({"hooks": {"Stop": [{"_kestrune": "system", "hooks": [{"command": "x kestrune-hook"}]}]}})", true},
        {R"({"odd": [[{"deep": {"command": "cat .kestrune/hooks/claude-stop.json"}}]]})", true},
        {R"({"a": {"command": "type .kestrune\\hooks\\x.json"}})", true},
        {R"({"command": 5, "inner": {"command": {"command": "kestrune-hook"}}})", true},
        {R"({"command": {"x": "kestrune-hook"}})", false},
        {R"({"hooks": {"Stop": [{"hooks": [{"command": "echo mine"}]}]}})", false},
    };
    for (const auto& [text, found] : cases) {
        EXPECT_EQ(any_hook_command(nlohmann::json::parse(text), is_recorder), found) << text;
    }
}

TEST(RecorderDetection, StripRemovesKestrunesEntriesAndKeepsTheUsersInOrder) {
    nlohmann::json value = nlohmann::json::parse(R"({
        "_kestrune_managed": true,
        "hooks": {
            "PostToolUse": [
                {"hooks": [{"command": "echo first"}]},
                {"matcher": "Edit", "hooks": [{"command": "node -e \"/*kestrune-hook*/1\""}]},
                {"hooks": [{"command": "echo last"}, {"command": "x kestrune-hook"}]}
            ],
            "Stop": [{"hooks": [{"command": "cat .kestrune/hooks/codex-stop.json"}]}]
        }
    })");
    // The Edit group loses its only hook and goes with its matcher, and the last group keeps "echo
    // last". Stop ends as an empty array, so the event key itself stays.
    EXPECT_TRUE(strip_hooks_json_managed(value));
    EXPECT_EQ(value, nlohmann::json::parse(R"({
        "hooks": {
            "PostToolUse": [
                {"hooks": [{"command": "echo first"}]},
                {"hooks": [{"command": "echo last"}]}
            ],
            "Stop": []
        }
    })"));
    EXPECT_FALSE(strip_hooks_json_managed(value));

    // Removing the marker alone counts as a change, even where hooks is a string that is left as
    // it is.
    nlohmann::json only_marker = {{"_kestrune_managed", 1}, {"hooks", "left alone"}};
    EXPECT_TRUE(strip_hooks_json_managed(only_marker));
    EXPECT_EQ(only_marker, nlohmann::json({{"hooks", "left alone"}}));
}

}  // namespace
}  // namespace kestrune::integrations
