// Hook envelopes and the commands that print them, run through `sh -c` with Node.
#include <gtest/gtest.h>

#include <fstream>

#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelope_readers.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::recorder;

// What the session-start readers append when the hook input carries a plain session id.
std::string session_id_line(std::string_view session_id) {
    // The readers' output is compared exactly, so this text must match the script's wording to the
    // byte, including the two line feeds that set it off from the envelope's own text.
    return "\n\nYour Kestrune agent session id is " + std::string(session_id) +
           ". Pass it as agent_session_hint to kestrune_declare_intent, kestrune_set_active_ticket and "
           "kestrune_update_task_status so your work is attributed to the ticket.";
}

TEST(HookEnvelopes, ShapesAndBytes) {
    // Pins the length of the governance text, so an edit to that text has to change this number
    // too.
    EXPECT_EQ(governance_text().size(), 640u);
    // Dumping the text as a JSON string adds the quotes and escapes, so it can be pasted into the
    // expected envelope as it stands.
    const std::string governance = nlohmann::json(std::string(governance_text())).dump();
    // Compared as bytes, not as parsed JSON, so the order of members counts: additionalContext
    // comes before hookEventName, and no line feed follows the last brace.
    EXPECT_EQ(render_envelope(governance_prompt_envelope("claude")),
              R"({"hookSpecificOutput":{"additionalContext":)" + governance + R"(,"hookEventName":"UserPromptSubmit"}})");
    EXPECT_EQ(governance_prompt_envelope("gemini")["hookSpecificOutput"]["hookEventName"], "BeforeAgent");
    EXPECT_EQ(prompt_envelope(), governance_prompt_envelope("codex"));
    // Extra text goes after the governance text, with a blank line between them.
    EXPECT_EQ(prompt_envelope("more")["hookSpecificOutput"]["additionalContext"],
              std::string(governance_text()) + "\n\nmore");
    // The argument holds a real line feed and real quotes, while the raw string on the expected
    // side holds their JSON escapes.
    EXPECT_EQ(render_envelope(session_start_envelope("d\n\"x\"")),
              R"({"hookSpecificOutput":{"additionalContext":"d\n\"x\"","hookEventName":"SessionStart"}})");
    EXPECT_EQ(render_envelope(additional_context_envelope("d")), R"({"additionalContext":"d"})");
    EXPECT_EQ(render_envelope(inject_steps_envelope("d")), R"({"injectSteps":[{"systemMessage":{"systemMessage":"d"}}]})");
}

TEST(HookEnvelopes, ReaderCommandsNeverCarryThePathsCharacters) {
    // The folder name holds a space and every character obeys_hook_quoting refuses apart from the
    // line breaks. A path copied into the command as it is would fail the checks below.
    const std::filesystem::path root = "/home/dev/my project\\with \"quotes\" $HOME `x` 100%!";
    for (const auto& [agent, event, claude] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"claude", "session_start", true}, {"claude", "user_prompt_submit", true},
             {"codex", "user_prompt_submit", false}, {"codex", "session_start", false}}) {
        const std::string command = envelope_reader_command(root, agent, event, claude);
        // The two quotes are the ones around the script; a third would end it early in the shell.
        EXPECT_EQ(std::count(command.begin(), command.end(), '"'), 2) << agent << " " << event;
        // Strips the wrapper to leave the bare script: `node -e "` is 9 characters and the closing
        // quote is 1, so the script starts at 9 and is 10 shorter than the command.
        EXPECT_TRUE(obeys_hook_quoting(command.substr(9, command.size() - 10))) << agent << " " << event;
        // Building the command twice from the same arguments must give the same text.
        EXPECT_EQ(command, envelope_reader_command(root, agent, event, claude));
    }
    for (std::string_view tail : {gemini_reader_session_tail(), gemini_reader_prompt_tail()}) {
        const std::string command = gemini_envelope_reader_command(root, "session_start", "SessionStart", tail);
        EXPECT_EQ(std::count(command.begin(), command.end(), '"'), 2);
        EXPECT_TRUE(obeys_hook_quoting(command.substr(9, command.size() - 10)));
    }
}

class EnvelopeReader : public RecorderTest {
public:
    void SetUp() override {
        RecorderTest::SetUp();
        // The space in the folder's name makes every command run by these tests cope with one in
        // its path.
        root = work / "my project";
        // An ofstream creates a file but not its folders, so they have to exist before put() is
        // called.
        std::filesystem::create_directories(root / ".kestrune" / "hooks");
    }
    // Stores an envelope the way the readers will find it. The stream is a temporary that closes
    // at the end of the statement, so the bytes are in the file before a command is run.
    void put(std::string_view agent, std::string_view event, const nlohmann::json& envelope) {
        std::ofstream(integrations::hook_envelope_path(root, agent, event)) << render_envelope(envelope);
    }
    // Gives the stored bytes, or an empty string when there is no file. A comparison with it means
    // something only after put() for the same agent and event.
    std::string read(std::string_view agent, std::string_view event) {
        std::ifstream in(integrations::hook_envelope_path(root, agent, event));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path root;
};

TEST_F(EnvelopeReader, SessionReaderAddsAPlainSessionId) {
    const std::string id256(256, 'i');
    nlohmann::json flat = {{"additional_context", "digest"}};
    struct Case {
        std::string name;
        nlohmann::json envelope;
        std::string input;
        std::string added_id;  // empty: the file is printed unchanged
    };
    // An id is added when it is plain and at most 256 characters long: 256 pass, while 257 or a
    // space leave the envelope unchanged. conversation_id serves when there is no session_id, and
    // an id can still be picked out of input that does not parse.
    const std::vector<Case> cases = {
        {"plain id", session_start_envelope("digest"), R"({"session_id":"abc-1.x_y"})", "abc-1.x_y"},
        {"conversation id", session_start_envelope("digest"), R"({"conversation_id":"c9"})", "c9"},
        {"id with a space", session_start_envelope("digest"), R"({"session_id":"a b"})", ""},
        {"256 characters", session_start_envelope("digest"), R"({"session_id":")" + id256 + R"("})", id256},
        {"257 characters", session_start_envelope("digest"), R"({"session_id":")" + id256 + R"(i"})", ""},
        {"flat envelope", flat, R"({"session_id":"abc"})", "abc"},
        {"input not JSON", session_start_envelope("digest"), R"(xx {"session_id": "salv-1", )", "salv-1"},
        {"no input", session_start_envelope("digest"), "", ""},
    };
    for (bool claude : {true, false}) {
        const std::string agent = claude ? "claude" : "codex";
        for (const Case& c : cases) {
            put(agent, "session_start", c.envelope);
            const std::string command = envelope_reader_command(root, agent, "session_start", claude);
            if (c.added_id.empty()) {
                // With no id to add, the output must equal the file byte for byte.
                EXPECT_EQ(run(command, c.input).out, read(agent, "session_start")) << agent << " " << c.name;
                continue;
            }
            nlohmann::json expected = c.envelope;
            // A reference into `expected`, so the append below changes the envelope in place. The
            // text sits under a different member in the nested and the flat shape.
            std::string& text = expected.contains("hookSpecificOutput")
                                    ? expected["hookSpecificOutput"]["additionalContext"].get_ref<std::string&>()
                                    : expected["additional_context"].get_ref<std::string&>();
            text += session_id_line(c.added_id);
            // Rendered after the append, so the added line feeds are escaped like the rest of the
            // text.
            const std::string rendered = render_envelope(expected);
            EXPECT_EQ(run_expecting(command, c.input, rendered), rendered) << agent << " " << c.name;
        }
    }
}

TEST_F(EnvelopeReader, PromptReadersPrintTheEnvelope) {
    put("claude", "user_prompt_submit", governance_prompt_envelope("claude"));
    put("codex", "user_prompt_submit", governance_prompt_envelope("codex"));
    // The input has a usable session id, yet the output equals the file: prompt readers do not add
    // the id line.
    EXPECT_EQ(run(envelope_reader_command(root, "claude", "user_prompt_submit", true), R"({"session_id":"s"})").out,
              read("claude", "user_prompt_submit"));
    EXPECT_EQ(run(envelope_reader_command(root, "codex", "user_prompt_submit", false), R"({"session_id":"s"})").out,
              read("codex", "user_prompt_submit"));
    EXPECT_EQ(run(envelope_reader_command(root, "claude", "user_prompt_submit", true), "not json").out,
              read("claude", "user_prompt_submit"));
}

TEST_F(EnvelopeReader, ClaudeReadersStaySilentForCopilotSessions) {
    put("claude", "user_prompt_submit", governance_prompt_envelope("claude"));
    put("claude", "session_start", session_start_envelope("digest"));
    // The same input is used before and after the API's answer changes, so the answer alone
    // decides whether the Claude readers print.
    const std::string copilot = R"({"session_id":"cs-1","timestamp":"2025-01-01T00:00:00Z"})";
    api.answer("/api/v1/internal/hook/session-agent", 200, R"({"agent":"copilot"})");
    EXPECT_EQ(run_expecting(envelope_reader_command(root, "claude", "user_prompt_submit", true), copilot, ""), "");
    EXPECT_EQ(run_expecting(envelope_reader_command(root, "claude", "session_start", true), copilot, ""), "");
    // Setting an answer for a path replaces the earlier one, so the runs below are told the
    // session is Claude's.
    api.answer("/api/v1/internal/hook/session-agent", 200, R"({"agent":"claude"})");
    const std::string governance = read("claude", "user_prompt_submit");
    EXPECT_EQ(run_expecting(envelope_reader_command(root, "claude", "user_prompt_submit", true), copilot, governance),
              governance);
    // Just the opening brace is checked, since the text may now carry the session id line and
    // differ from the stored file.
    EXPECT_TRUE(run(envelope_reader_command(root, "claude", "session_start", true), copilot).out.starts_with("{"));
}

// Nothing is stored with put() here, so the hooks folder exists but is empty. The readers must
// print nothing at all, not an empty object.
TEST_F(EnvelopeReader, AMissingEnvelopeEndsQuietly) {
    for (const auto& [agent, event, claude] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"claude", "session_start", true}, {"claude", "user_prompt_submit", true},
             {"codex", "user_prompt_submit", false}, {"codex", "session_start", false}}) {
        EXPECT_EQ(run(envelope_reader_command(root, agent, event, claude), R"({"session_id":"s"})").out, "")
            << agent << " " << event;
    }
    for (std::string_view tail : {gemini_reader_session_tail(), gemini_reader_prompt_tail()}) {
        EXPECT_EQ(run(gemini_envelope_reader_command(root, "session_start", "SessionStart", tail), "{}").out, "");
    }
}

TEST_F(EnvelopeReader, GeminiReadersAnswerInEscapedAscii) {
    put("gemini", "session_start", session_start_envelope("digest \xE2\x80\x94 \xF0\x9F\x98\x80"));
    put("gemini", "user_prompt_submit", governance_prompt_envelope("gemini"));
    const std::string session = gemini_envelope_reader_command(root, "session_start", "SessionStart",
                                                               gemini_reader_session_tail());
    const std::string prompt = gemini_envelope_reader_command(root, "user_prompt_submit", "BeforeAgent",
                                                              gemini_reader_prompt_tail());
    const std::string escaped = R"(digest \u2014 \ud83d\ude00)";
    EXPECT_EQ(run(session, "").out,
              R"({"hookSpecificOutput":{"additionalContext":")" + escaped + R"(","hookEventName":"SessionStart"}})");
    // Parsing undoes the escapes, so the text can be compared with its original UTF-8 bytes.
    const nlohmann::json with_id = nlohmann::json::parse(run(session, R"({"session_id":"g-1"})").out);
    EXPECT_EQ(with_id["hookSpecificOutput"]["additionalContext"],
              "digest \xE2\x80\x94 \xF0\x9F\x98\x80" + session_id_line("g-1"));
    // An id of 257 characters is left out, which gives the same envelope as no input.
    EXPECT_EQ(nlohmann::json::parse(run(session, R"({"session_id":")" + std::string(257, 'i') + R"("})").out),
              nlohmann::json::parse(run(session, "").out));
    // Non-empty input must be a JSON object here. Broken text and an array both end in no output,
    // where the Claude and Codex session readers still print.
    EXPECT_EQ(run(session, "not json").out, "");
    EXPECT_EQ(run(session, "[1]").out, "");

    const std::string prompt_out = run(prompt, R"({"session_id":"g-1"})").out;
    // The set is printable ASCII from space to tilde, so finding nothing outside it also rules out
    // a raw line feed, even at the end.
    EXPECT_EQ(prompt_out.find_first_not_of(
                  " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
              std::string::npos);
    // The input named a session, but the text is the governance text alone: the session tail adds
    // the id and the prompt tail does not.
    EXPECT_EQ(nlohmann::json::parse(prompt_out),
              (nlohmann::json{{"hookSpecificOutput",
                               {{"additionalContext", governance_text()}, {"hookEventName", "BeforeAgent"}}}}));
}

}  // namespace
}  // namespace kestrune::testing
