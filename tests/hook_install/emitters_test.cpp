// The JSON hook emitters: what they keep of a developer's file, what they take out, and the exact
// text they hand back for writing.
#include "hook_install/emitters.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::hook_install {
namespace {

using db::queries::Hook;
using nlohmann::json;

// Fields not set here, active among them, keep the defaults of Hook. A missing filter and an empty
// one are different inputs: the first writes no matcher, the second writes an empty one.
Hook hook(std::string trigger, std::string action, std::optional<std::string> filter = std::nullopt) {
    Hook h;
    h.project_id = "P";
    h.trigger_event = std::move(trigger);
    h.action = std::move(action);
    h.tool_filter = std::move(filter);
    return h;
}

// The folder need not exist: existing content is handed over as text, and the root only shows up
// as the start of the returned path.
const EmitContext kContext{"P", "/work/project"};

// A refusal is recorded as a test failure and gives an empty string, so a caller that parses the
// result then throws. Tests that expect a refusal call emit_user_hooks directly.
std::string emit(InstallTarget target, const std::vector<Hook>& hooks, const std::string& existing) {
    auto out = emit_user_hooks(target, hooks, existing, kContext);
    EXPECT_TRUE(out.has_value()) << out.error().text;
    return out ? out->merged : "";
}

// The input has its keys in the order permissions, hooks, env and the result has them as env,
// hooks, permissions. The whole text is compared because the indent, the unescaped slash in 1/2
// and the missing final line break would not show in a comparison of parsed JSON.
TEST(HookEmitters, ClaudeCodeSortsKeysIndentsByTwoAndEndsWithoutALineBreak) {
    auto out = emit_user_hooks(InstallTarget::ClaudeCode, {hook("stop", "echo done")},
                               R"({"permissions":{"allow":[]},"hooks":{},"env":{"A":"1/2"}})", kContext);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->path, "/work/project/.claude/settings.json");
    EXPECT_EQ(out->format, FileFormat::Json);
    EXPECT_EQ(out->merged,
              "{\n  \"env\": {\n    \"A\": \"1/2\"\n  },\n  \"hooks\": {\n    \"Stop\": [\n      {\n"
              "        \"_kestrune\": true,\n        \"hooks\": [\n          {\n            \"command\": \"echo done\",\n"
              "            \"type\": \"command\"\n          }\n        ]\n      }\n    ]\n  },\n"
              "  \"permissions\": {\n    \"allow\": []\n  }\n}");
}

TEST(HookEmitters, AStrictFileWrittenWithCrlfStaysCrlf) {
    Hook done = hook("stop", "echo done");
    done.active = true;
    for (const InstallTarget target : {InstallTarget::ClaudeCode, InstallTarget::Cursor, InstallTarget::Gemini}) {
        const std::string merged = emit(target, {done}, "{\r\n  \"theme\": \"dark\"\r\n}\r\n");
        // Finding the new command first proves that the text was really rewritten, not handed back
        // as it came.
        EXPECT_NE(merged.find("echo done"), std::string::npos) << install_target_id(target);
        EXPECT_NE(merged.find("\r\n"), std::string::npos) << install_target_id(target);
        // Each line feed must follow a carriage return, including those in the lines added for the
        // hook. The search for a CRLF above keeps this loop from passing on a text without line
        // breaks, and the test at > 0 keeps the index from wrapping below zero.
        for (std::size_t at = merged.find('\n'); at != std::string::npos; at = merged.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && merged[at - 1] == '\r') << install_target_id(target) << ": a bare line feed in " << merged;
        }
    }
}

TEST(HookEmitters, OnlyTheEntriesItWroteGoTheDevelopersAndTheIntegrationsStay) {
    // Only the first of the five Stop groups has the tag as the boolean true, so it alone is taken
    // out. The string "true", the value "system" and a recognisable command without a tag don't
    // count as the emitter's own.
    const std::string existing = R"({"hooks":{
        "Stop":[{"_kestrune":true,"hooks":[{"type":"command","command":"old"}]},
                {"_kestrune":"true","hooks":[{"type":"command","command":"mine"}]},
                {"hooks":[{"type":"command","command":"sh .kestrune/hooks/read.sh"}]},
                {"hooks":[{"type":"command","command":"node -e \"/*kestrune-hook*/x\""}]},
                {"_kestrune":"system","hooks":[{"type":"command","command":"node -e \"/*kestrune-hook*/y\""}]}],
        "PreCompact":[]}})";
    // The recorder, reader and gate groups belong to the agent integration: a rewrite of the
    // project's hook definitions never takes them out, whatever the agent; nor the developer's
    // empty event array.
    const json expected = json::parse(R"({"hooks":{"Stop":[
        {"_kestrune":"true","hooks":[{"type":"command","command":"mine"}]},
        {"hooks":[{"type":"command","command":"sh .kestrune/hooks/read.sh"}]},
        {"hooks":[{"type":"command","command":"node -e \"/*kestrune-hook*/x\""}]},
        {"_kestrune":"system","hooks":[{"type":"command","command":"node -e \"/*kestrune-hook*/y\""}]}],
        "PreCompact":[]}})");
    EXPECT_EQ(json::parse(emit(InstallTarget::ClaudeCode, {}, existing)), expected);
    // Gemini writes its stop hooks under AfterAgent, yet the tagged group under Stop goes here
    // too: removal follows the tag, not the event names the target would write.
    EXPECT_EQ(json::parse(emit(InstallTarget::Gemini, {}, existing)), expected);

    // A definition whose command the integration already runs for the event is not written twice.
    Hook reader = hook("stop", "sh .kestrune/hooks/read.sh");
    // The same command already stands in an untagged group under Stop, so the result equals the
    // one with no hooks at all.
    reader.active = true;
    EXPECT_EQ(json::parse(emit(InstallTarget::ClaudeCode, {reader}, existing)), expected);

    // Emitted entries go before the integration's recorder group, which its connect keeps last.
    Hook done = hook("stop", "echo done");
    done.active = true;
    // Four groups survive the removal and one is added, which makes five. The new one lands at
    // index 1, after the developer's "mine" group and before the read.sh group.
    const json placed = json::parse(emit(InstallTarget::ClaudeCode, {done}, existing));
    EXPECT_EQ(placed["hooks"]["Stop"][1]["hooks"][0]["command"], "echo done");
    EXPECT_EQ(placed["hooks"]["Stop"][1]["_kestrune"], true);
    EXPECT_EQ(placed["hooks"]["Stop"].size(), 5u);
    // Emitting again over its own result changes nothing.
    EXPECT_EQ(emit(InstallTarget::ClaudeCode, {done}, placed.dump(2)), placed.dump(2));
}

// The existing text has a comment and trailing commas, neither of which strict JSON allows. The
// tagged "old" group must still be replaced.
TEST(HookEmitters, AClaudeCodeSettingsFileWithCommentsKeepsThem) {
    Hook done = hook("stop", "echo done");
    done.active = true;
    const std::string existing =
        "{\n  // the team's model\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"Stop\": [\n"
        "      {\"_kestrune\": true, \"hooks\": [{\"type\": \"command\", \"command\": \"old\"}]},\n"
        "    ],\n  },\n}\n";
    const std::string merged = emit(InstallTarget::ClaudeCode, {done}, existing);
    // Comparing the opening text byte for byte shows that the comment, the key order and the
    // spacing survive. A parse and a fresh dump would lose the comment.
    EXPECT_TRUE(merged.starts_with("{\n  // the team's model\n  \"model\": \"opus\",\n")) << merged;
    EXPECT_EQ(merged.find("old"), std::string::npos) << merged;
    EXPECT_NE(merged.find("echo done"), std::string::npos) << merged;
    // Cursor and Gemini CLI read their files as strict JSON: a comment there is the developer's to fix.
    for (InstallTarget strict : {InstallTarget::Cursor, InstallTarget::Gemini}) {
        // The same text that Claude Code accepts is refused here as a parse failure, so no merged
        // text exists that could drop the comment.
        auto refused = emit_user_hooks(strict, {done}, existing, kContext);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, EmitFailure::Kind::ParseExisting);
    }
}

// Recognition has to follow the same tag and fence rules as removal, or entries could be present
// without being noticed.
TEST(HookEmitters, WhatAnInstallWroteIsRecognisedInEachFile) {
    struct Case {
        InstallTarget target;
        std::string text;
        bool holds;
    };
    // Where the tag is looked for depends on the target: under "hooks" for Claude Code, at the
    // root for Cursor, so the same "stop" array counts for one and not for the other. A trailing
    // comment doesn't hide a Claude Code entry. Codex and Antigravity go by their kestrune:start
    // and kestrune:end lines, which may be indented, and the kestrune-managed markers don't count.
    // Copilot answers false even for a tagged entry.
    const std::vector<Case> cases = {
        {InstallTarget::ClaudeCode, R"({"hooks":{"Stop":[{"_kestrune":true,"hooks":[]}]}})", true},
        {InstallTarget::ClaudeCode, "{\"hooks\":{\"Stop\":[{\"_kestrune\":true}]}} // note", true},
        {InstallTarget::ClaudeCode, R"({"hooks":{"Stop":[{"_kestrune":"true"},{"hooks":[]}]}})", false},
        {InstallTarget::ClaudeCode, R"({"stop":[{"_kestrune":true}]})", false},
        {InstallTarget::Cursor, R"({"stop":[{"_kestrune":true}]})", true},
        {InstallTarget::Gemini, R"({"hooks":{"AfterAgent":[{"_kestrune":"system"}]}})", false},
        {InstallTarget::Codex, "model = \"o3\"\n  # kestrune:start\n# kestrune:end\n", true},
        {InstallTarget::Codex, "# kestrune-managed-start v=1 project=P\n# kestrune-managed-end\n", false},
        {InstallTarget::Antigravity, "notes\n<!-- kestrune:start -->\n<!-- kestrune:end -->\n", true},
        {InstallTarget::Antigravity, "notes\n", false},
        {InstallTarget::Copilot, R"({"stop":[{"_kestrune":true}]})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds_emitted_entries(c.target, c.text), c.holds) << c.text;
}

TEST(HookEmitters, EventsMatchersAndDuplicatesPerAgent) {
    // One list goes to three agents to show where they differ: a shell event, a tool event without
    // a filter, two identical stop hooks and a filter that is present but empty.
    const std::vector<Hook> hooks = {hook("pre_shell_execution", "lint"), hook("pre_tool_use", "check"),
                                     hook("stop", "twice"), hook("stop", "twice"), hook("post_tool_use", "f", "")};
    // An empty existing text is accepted as a file with no content yet. Claude Code has the shell
    // hook as PreToolUse with the matcher Bash, and writes the two identical stop hooks once.
    const json claude = json::parse(emit(InstallTarget::ClaudeCode, hooks, ""));
    EXPECT_EQ(claude["hooks"]["PreToolUse"][0]["matcher"], "Bash");
    EXPECT_FALSE(claude["hooks"]["PreToolUse"][1].contains("matcher"));
    EXPECT_EQ(claude["hooks"]["Stop"].size(), 1u);
    EXPECT_EQ(claude["hooks"]["PostToolUse"][0]["matcher"], "");

    // Gemini keeps both identical stop hooks, and its shell hook becomes BeforeTool with its own
    // tool name as the matcher.
    const json gemini = json::parse(emit(InstallTarget::Gemini, hooks, ""));
    EXPECT_EQ(gemini["hooks"]["BeforeTool"][0]["matcher"], "run_shell_command");
    EXPECT_EQ(gemini["hooks"]["AfterAgent"].size(), 2u);
    EXPECT_FALSE(gemini["hooks"]["AfterAgent"][0]["hooks"][0].contains("timeout"));

    // Cursor has a separate shell event, so "lint" needs no matcher. Its entries are flat and sit
    // at the root beside the developer's keys, which stay, even the empty "keep" array. Duplicates
    // are kept here as well.
    const json cursor = json::parse(emit(InstallTarget::Cursor, hooks, R"({"version":1,"keep":[]})"));
    EXPECT_EQ(cursor, json::parse(R"({"version":1,"keep":[],
        "beforeShellExecution":[{"_kestrune":true,"type":"command","command":"lint"}],
        "preToolUse":[{"_kestrune":true,"type":"command","command":"check"}],
        "stop":[{"_kestrune":true,"type":"command","command":"twice"},{"_kestrune":true,"type":"command","command":"twice"}],
        "postToolUse":[{"_kestrune":true,"type":"command","command":"f","matcher":""}]})"));
}

// Entries can only be added to an array, so an event that holds an object is left as it is and its
// hook is dropped. A hook with an unknown trigger is dropped as well, and neither case makes the
// call fail.
TEST(HookEmitters, ADevelopersEventHoldingAnObjectKeepsItAndGetsNoEntry) {
    const json out = json::parse(emit(InstallTarget::ClaudeCode, {hook("stop", "x"), hook("no_such_event", "y")},
                                      R"({"hooks":{"Stop":{"custom":1}}})"));
    EXPECT_EQ(out, json::parse(R"({"hooks":{"Stop":{"custom":1}}})"));
}

TEST(HookEmitters, RemovingEverythingLeavesTheContainer) {
    const std::string only_ours = R"({"hooks":{"Stop":[{"_kestrune":true,"hooks":[]}]},"stop":[{"_kestrune":true}]})";
    // An event array emptied by the removal goes with its key, whereas an array the developer left
    // empty stays. Claude Code keeps the "hooks" object even when nothing is in it, while Cursor
    // has no container and ends as a bare {}.
    EXPECT_EQ(emit(InstallTarget::ClaudeCode, {}, R"({"hooks":{"Stop":[{"_kestrune":true}]}})"), "{\n  \"hooks\": {}\n}");
    EXPECT_EQ(emit(InstallTarget::Cursor, {}, R"({"stop":[{"_kestrune":true}]})"), "{}");
    // Text of nothing but white space is treated as an empty file, not as a parse error.
    EXPECT_EQ(emit(InstallTarget::ClaudeCode, {}, " \n\t "), "{\n  \"hooks\": {}\n}");
    EXPECT_FALSE(emit(InstallTarget::Gemini, {}, only_ours).empty());
}

TEST(HookEmitters, CodexGetsItsFencedTomlBlockAfterTheDevelopersText) {
    Hook active = hook("stop", "echo done");
    active.active = true;
    // The developer's line must come through unchanged at the top. The block after it carries the
    // start fence, the command and the codex_hooks switch.
    auto out = emit_user_hooks(InstallTarget::Codex, {active}, "model = \"o3\"\n", kContext);
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(out->format, FileFormat::Toml);
    EXPECT_EQ(out->path, std::filesystem::path("/work/project/.codex/config.toml"));
    EXPECT_TRUE(out->merged.starts_with("model = \"o3\"\n")) << out->merged;
    EXPECT_NE(out->merged.find("# kestrune:start"), std::string::npos) << out->merged;
    EXPECT_NE(out->merged.find("echo done"), std::string::npos) << out->merged;
    EXPECT_NE(out->merged.find("codex_hooks = true"), std::string::npos) << out->merged;
}

// ParseExisting means that the existing text can't be read, Other that it is valid JSON of the
// wrong shape, and Unsupported that the target takes no hooks, whatever the file holds.
TEST(HookEmitters, RefusedFilesAndTargets) {
    struct Case {
        InstallTarget target;
        std::string existing;
        EmitFailure::Kind kind;
        // Only the start of the message is compared, since the parser's own detail may follow it.
        std::string text_start;
    };
    // A byte order mark is refused even for Claude Code, which does accept comments. The "{} //
    // note" refused for Gemini shows the strict reading. An Antigravity end fence without a start
    // is refused because the extent of the block to remove would be unknown.
    const std::vector<Case> cases = {
        {InstallTarget::ClaudeCode, "\xEF\xBB\xBF{}", EmitFailure::Kind::ParseExisting, "parse existing CC settings JSON: "},
        {InstallTarget::Cursor, "{,}", EmitFailure::Kind::ParseExisting, "parse existing Cursor hooks JSON: "},
        {InstallTarget::Gemini, "{} // note", EmitFailure::Kind::ParseExisting, "parse existing Gemini settings JSON: "},
        {InstallTarget::ClaudeCode, "[]", EmitFailure::Kind::Other, ".claude/settings.json root must be an object"},
        {InstallTarget::ClaudeCode, R"({"hooks":"x"})", EmitFailure::Kind::Other, "hooks must be an object"},
        {InstallTarget::OpenCode, "", EmitFailure::Kind::Unsupported, "OpenCode has no hook-command surface"},
        {InstallTarget::Copilot, "", EmitFailure::Kind::Unsupported, "User hooks are not offered for GitHub Copilot"},
        {InstallTarget::Antigravity, "<!-- kestrune:end -->\n", EmitFailure::Kind::ParseExisting,
         "Antigravity AGENTS.md has unmatched '<!-- kestrune:end -->' fence; refusing to strip"},
        {InstallTarget::Codex, "model = [", EmitFailure::Kind::ParseExisting, "parse existing Codex TOML"},
    };
    for (const auto& c : cases) {
        auto out = emit_user_hooks(c.target, {hook("stop", "x")}, c.existing, kContext);
        // An accepted case ends the whole test here, because the checks below read the error,
        // which exists only after a refusal.
        ASSERT_FALSE(out.has_value()) << c.existing;
        EXPECT_EQ(out.error().kind, c.kind) << c.existing;
        EXPECT_TRUE(out.error().text.starts_with(c.text_start)) << out.error().text;
    }
}

}  // namespace
}  // namespace kestrune::hook_install
