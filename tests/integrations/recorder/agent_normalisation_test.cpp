// The recorder's per-agent input shapes: what Copilot, Antigravity and Gemini CLI send, and what
// reaches the program (or that nothing does) once the script has normalised it.
#include <gtest/gtest.h>

#include "integrations/recorder/recorder_fixture.hpp"

namespace kestrune::testing {
namespace {

using Normalisation = RecorderTest;

// One hook input, the payload members it must post (a null `expected` means nothing is posted).
struct Case {
    // Printed in front of each failure, because many cases run inside one test.
    std::string name;
    std::string event;
    // Dumped to text and handed to the script as the hook's stdin.
    nlohmann::json input;
    // A partial match: the members listed here are compared and others in the payload are ignored.
    // An empty object would therefore check just that something was posted.
    nlohmann::json expected;
};

// Runs each case through the fixture's payload() and compares what comes back. `answer` is passed
// on as the last argument of payload(), except for session_start cases.
void expect_cases(RecorderTest& test, std::string_view agent, const std::vector<Case>& cases,
                  std::string_view answer = "") {
    for (const Case& c : cases) {
        std::string out(answer);
        // A session_start case gets an empty answer whatever the caller passed, so one table can
        // mix it with events that are answered with `{}`.
        if (c.event == "session_start") out.clear();
        const nlohmann::json p = test.payload(agent, c.event, c.input.dump(), out);
        if (c.expected.is_null()) {
            EXPECT_TRUE(p.is_null()) << c.name << ": posted " << p.dump();
            continue;
        }
        // A failed ASSERT returns from this helper, so the cases after it in the table are not
        // run, while the calling test goes on. It also keeps p.value() below from being called on
        // a null, which would throw.
        ASSERT_TRUE(p.is_object()) << c.name << ": nothing posted";
        for (const auto& [key, value] : c.expected.items()) {
            // A missing member reads as null here, so it shows up as a mismatch with its key
            // instead of an exception.
            EXPECT_EQ(p.value(key, nlohmann::json()), value) << c.name << ": " << key;
        }
    }
}

TEST_F(Normalisation, Copilot) {
    // The arguments are dumped to a string, so toolArgs reaches the script as JSON text inside
    // JSON. The first case expects tool_input as an object, which means the text has to be parsed
    // a second time; the second case gives toolArgs as an object directly.
    const nlohmann::json args_ls = nlohmann::json{{"command", "ls"}, {"description", "list"}}.dump();
    // An input with a parentAgentId belongs to a sub-agent. Its tool use is posted under the
    // parent, so sessionId "s-sub" with parent "s-main" gives session_id "s-main" and keeps "a-7"
    // as agent_id, while its stop and its prompt are dropped. A subagent_start works the other way
    // round: the agentId "a-9" itself becomes the session_id, and without one nothing is posted.
    const std::vector<Case> cases = {
        {"tool arguments as JSON text",
         "post_tool_use",
         {{"sessionId", "s-main"}, {"cwd", "/w"}, {"toolName", "bash"}, {"toolArgs", args_ls}, {"toolCallId", "c-1"},
          {"toolResult", {{"textResultForLlm", "a b"}}}},
         {{"session_id", "s-main"}, {"cwd", "/w"}, {"tool_name", "Bash"},
          {"tool_input", {{"command", "ls"}, {"description", "list"}}}, {"tool_use_id", "c-1"},
          {"result_excerpt", "a b"}}},
        {"sub-agent tool use goes to the parent's session",
         "post_tool_use",
         {{"sessionId", "s-sub"}, {"toolName", "create"}, {"toolArgs", {{"path", "n.txt"}}}, {"parentAgentId", "s-main"},
          {"agentId", "a-7"}},
         {{"session_id", "s-main"}, {"tool_name", "Write"}, {"tool_input", {{"file_path", "n.txt"}}}, {"agent_id", "a-7"}}},
        {"sub-agent stop is not posted", "stop", {{"sessionId", "s-sub"}, {"parentAgentId", "s-main"}}, nullptr},
        {"sub-agent prompt is not posted",
         "user_prompt_submit",
         {{"sessionId", "s-sub"}, {"prompt", "go"}, {"parentAgentId", "s-main"}},
         nullptr},
        {"prompt", "user_prompt_submit", {{"sessionId", "s-main"}, {"prompt", "go"}}, {{"session_id", "s-main"}, {"prompt", "go"}}},
        {"no session", "stop", {{"toolName", "bash"}}, nullptr},
        {"sub-agent start without its id", "subagent_start", {{"sessionId", "s-main"}}, nullptr},
        {"sub-agent start", "subagent_start", {{"sessionId", "s-main"}, {"agentId", "a-9"}}, {{"session_id", "a-9"}}},
        {"apply_patch text", "post_tool_use",
         {{"sessionId", "s"}, {"toolName", "apply_patch"}, {"toolArgs", "*** Begin Patch\n*** Delete File: x\n"}},
         {{"tool_name", "apply_patch"}, {"patch_blobs", nlohmann::json::array({{{"path", "x"}, {"deleted", true}}})}}},
    };
    expect_cases(*this, "copilot", cases);
}

TEST_F(Normalisation, CopilotInputCutOffAfterItsHead) {
    // The arguments outgrow the kept head; the command is salvaged from it and the flat members
    // after the nested ones are read from the tail.
    const std::string args = nlohmann::json{{"command", "echo " + std::string(70000, 'A')}}.dump();
    // The text is put together by hand because the order of members matters: nlohmann::json sorts
    // its keys, so a dump would move agentId in front of the long arguments and into the head.
    // `args` is already JSON text, and dumping it again quotes and escapes it as a string value.
    const std::string text = R"({"sessionId":"s-cut","toolName":"bash","toolArgs":)" + nlohmann::json(args).dump() +
                             R"(,"toolResult":"fine","agentId":"a-tail"})";
    const nlohmann::json p = payload("copilot", "post_tool_use", text);
    ASSERT_TRUE(p.is_object());
    // The text has an agentId but no parentAgentId, so the session stays the input's own.
    EXPECT_EQ(p["session_id"], "s-cut");
    EXPECT_EQ(p["tool_name"], "Bash");
    // Just the first eight characters are compared, so this test does not fix the length at which
    // the salvaged command ends.
    EXPECT_EQ(p["tool_input"]["command"].get<std::string>().substr(0, 8), "echo AAA");
    EXPECT_EQ(p["agent_id"], "a-tail");
}

// Builds a tool call in conversation c1 with call id t1 and one workspace folder, /w. Those fixed
// values come back in the expectations: /w is the cwd wherever the arguments carry no Cwd of their
// own.
nlohmann::json antigravity_call(std::string name, nlohmann::json args) {
    return {{"conversationId", "c1"}, {"workspacePaths", {"/w"}},
            {"toolCall", {{"name", std::move(name)}, {"args", std::move(args)}, {"id", "t1"}}}};
}

TEST_F(Normalisation, Antigravity) {
    nlohmann::json idle = {{"conversationId", "c1"}, {"workspacePaths", {"/w"}}, {"fullyIdle", true}};
    nlohmann::json continuing = idle;
    // Being idle is not enough for a stop to be posted. This input has fullyIdle set as well, and
    // the active continuation still holds it back.
    continuing["continuationActive"] = true;
    nlohmann::json by_step = antigravity_call("edit_file", {{"TargetFile", "/w/a.txt"}, {"toolSummary", "edit a"}});
    // Without a call id the tool_use_id is made from the conversation and the step, here "c1" and
    // 7, giving "c1:7".
    by_step["toolCall"].erase("id");
    by_step["stepIdx"] = 7;
    // The folder comes from the call's Cwd first, as in /w/sub over /w, then from the workspace; a
    // prompt with neither a cwd nor a workspace is dropped. A stop is posted when fullyIdle is set
    // and no continuation is active. A prompt of two spaces counts as blank and is dropped too.
    const std::vector<Case> cases = {
        {"shell command",
         "post_tool_use",
         antigravity_call("run_command", {{"CommandLine", "npm test"}, {"Cwd", "/w/sub"}, {"Description", "tests"}}),
         {{"session_id", "c1"}, {"cwd", "/w/sub"}, {"workspace_roots", {"/w"}}, {"tool_name", "Bash"},
          {"tool_input", {{"command", "npm test"}, {"description", "tests"}}}, {"tool_use_id", "t1"}}},
        {"edit keyed by step", "post_tool_use", by_step,
         {{"cwd", "/w"}, {"tool_name", "Edit"}, {"tool_input", {{"file_path", "/w/a.txt"}, {"description", "edit a"}}},
          {"tool_use_id", "c1:7"}, {"unhashed", true}}},
        {"artifact write", "post_tool_use", antigravity_call("write_to_file", {{"TargetFile", "/w/p.md"}, {"IsArtifact", true}}),
         nullptr},
        {"unmapped tool", "post_tool_use", antigravity_call("view_file", {{"Path", "/w/a"}}), nullptr},
        {"stop while busy", "stop", {{"conversationId", "c1"}, {"workspacePaths", {"/w"}}}, nullptr},
        {"stop with a continuation", "stop", continuing, nullptr},
        {"stop when idle", "stop", idle, {{"session_id", "c1"}, {"cwd", "/w"}}},
        {"prompt", "user_prompt_submit", {{"conversationId", "c1"}, {"cwd", "/w"}, {"lastUserInput", "fix it"}},
         {{"prompt", "fix it"}, {"cwd", "/w"}}},
        {"blank prompt", "user_prompt_submit", {{"conversationId", "c1"}, {"cwd", "/w"}, {"lastUserInput", "  "}}, nullptr},
        {"no folder", "user_prompt_submit", {{"conversationId", "c1"}, {"lastUserInput", "hi"}}, nullptr},
        {"session start", "session_start", {{"conversationId", "c1"}, {"workspacePaths", {"/w"}}}, {{"session_id", "c1"}}},
    };
    expect_cases(*this, "antigravity", cases, "{}");
}

TEST_F(Normalisation, AntigravityInputCutInsideTheCommandLine) {
    // The members after the command line are only in the tail; the command line is salvaged from
    // the head.
    const std::string text = R"({"conversationId":"c1","toolCall":{"name":"run_command","args":{"CommandLine":"make )" +
                             std::string(70000, 'x') + R"(","Cwd":"/w/tail"},"id":"t-tail"},"stepIdx":3})";
    const nlohmann::json p = payload("antigravity", "post_tool_use", text, "{}");
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["cwd"], "/w/tail");
    // Both an id and a stepIdx of 3 are present, and the id wins over a key built as "c1:3".
    EXPECT_EQ(p["tool_use_id"], "t-tail");
    // The salvaged command is held to 4000 characters: the 5 of "make " and 3995 of the 70,000
    // that follow.
    EXPECT_EQ(p["tool_input"]["command"], "make " + std::string(3995, 'x'));
}

TEST_F(Normalisation, GeminiPrompts) {
    const auto prompt = [](std::string text) { return nlohmann::json{{"session_id", "g1"}, {"prompt", std::move(text)}}; };
    // A leading context block is removed when its closing tag is followed by a blank line or ends
    // the prompt. With a single line feed after it, or with no closing tag, the prompt passes
    // through untouched. A prompt that was nothing but the block is still posted, as an empty
    // string, unlike Antigravity's blank prompt.
    const std::vector<Case> cases = {
        {"context block removed", "user_prompt_submit", prompt("<hook_context>x</hook_context>\n\nfix it"), {{"prompt", "fix it"}}},
        {"one line feed kept", "user_prompt_submit", prompt("<hook_context>x</hook_context>\nfix it"),
         {{"prompt", "<hook_context>x</hook_context>\nfix it"}}},
        {"block alone", "user_prompt_submit", prompt("<hook_context>x</hook_context>"), {{"prompt", ""}}},
        {"unclosed block", "user_prompt_submit", prompt("<hook_context>x<b>\n\nfix"), {{"prompt", "<hook_context>x<b>\n\nfix"}}},
        {"plain", "user_prompt_submit", prompt("fix it"), {{"prompt", "fix it"}}},
    };
    expect_cases(*this, "gemini", cases);
}

TEST_F(Normalisation, GeminiShellCommands) {
    // The relative dir_path is joined to cwd, so "/w/p" and "sub" become a shell_dir of
    // "/w/p/sub".
    const nlohmann::json input = {{"session_id", "g1"}, {"cwd", "/w/p"}, {"tool_name", "run_shell_command"},
                                  {"tool_input", {{"command", "ls"}, {"dir_path", "sub"}}},
                                  {"tool_response", {{"llmContent", "a.txt"}}}};
    // The same input cut off inside the output: salvaged from the head.
    const std::string cut = R"({"session_id":"g1","cwd":"/w/p","tool_name":"run_shell_command","tool_input":{"command":"ls","dir_path":"sub"},)"
                            R"("tool_response":{"llmContent":"out )" +
                            std::string(70000, 'o') + R"("}})";
    const std::vector<Case> cases = {
        {"parsed", "post_tool_use", input, {{"shell_dir", "/w/p/sub"}, {"result_excerpt", "a.txt"}}},
    };
    expect_cases(*this, "gemini", cases);
    const nlohmann::json p = payload("gemini", "post_tool_use", cut);
    EXPECT_EQ(p["shell_dir"], "/w/p/sub");
    // The excerpt ends at 2048 characters: the 4 of "out " and 2044 of the output.
    EXPECT_EQ(p["result_excerpt"], "out " + std::string(2044, 'o'));
    // The plain recorder leaves the Gemini steps out.
    const auto plain = integrations::recorder::plain_gemini_recorder_command(kProject, "post_tool_use");
    run(*plain, input.dump());
    // The complete input is used here, not the cut one, so a missing shell_dir comes from the
    // command and not from lost members. The check reads the last request received and so has to
    // follow the run directly.
    EXPECT_FALSE(api.received().back().json["payload"].contains("shell_dir"));
}

}  // namespace
}  // namespace kestrune::testing
