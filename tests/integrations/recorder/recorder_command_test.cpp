// The recorder command: which commands exist, that their text survives a shell, and what a run
// posts to the program (run through `sh -c` with Node, against a fake local API).
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <openssl/sha.h>

#include "integrations/recorder/agent_steps.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/recorder_fixture.hpp"
#include "support/held_port.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::recorder;

// Several tests dereference recorder_command for these names without checking it first, so each
// name here must have a command for stop, user_prompt_submit and post_tool_use.
const std::vector<std::string> kAgents = {"claude", "codex", "cursor", "gemini", "copilot", "antigravity"};

// Writes two lowercase digits for each byte, high half first, so 0x0a becomes "0a" and a 20-byte
// digest becomes 40 characters. The bytes must be unsigned: a negative char would index before the
// start of kHex.
std::string hex_of(const unsigned char* digest, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The lowercase form matters, since the result is compared as text with the hashes listed in the
// shipped commands.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hex_of(digest, sizeof digest);
}

// Git hashes a header before the content: the word "blob", a space, the size in bytes and a zero
// byte. For "hello\n" the hashed text is "blob 6", the zero byte, then the six bytes. The zero is
// built as a one-character string because a "\0" literal would be read as an empty C string and
// add nothing.
std::string git_blob_id(std::string_view content) {
    const std::string text = "blob " + std::to_string(content.size()) + std::string(1, '\0') + std::string(content);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hex_of(digest, sizeof digest);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// recorder run can read it. Binary mode keeps the bytes exact, which the hash and length checks
// depend on.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RecorderCommandText, IdentifiersMustBeShortPlainWords) {
    struct Case {
        std::string id;
        bool accepted;
    };
    // The lengths 128 and 129 pin the limit from both sides. "A-z_0.9" shows the marks allowed
    // beside letters and digits, and each later text has one kind of character that must be
    // refused.
    const std::vector<Case> cases = {
        {std::string(128, 'a'), true}, {"A-z_0.9", true},       {std::string(129, 'a'), false}, {"", false},
        {"has space", false},          {"quo\"te", false},       {"sla/sh", false},               {"dollar$", false},
        {"unicode\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recorder_command(c.id, "claude", "stop").has_value(), c.accepted) << "project " << c.id;
        // "A-z_0.9" is not one of kAgents and still gets a command, so an agent is judged here by
        // the form of its name and not looked up in a list.
        EXPECT_EQ(recorder_command("p1", c.id, "stop").has_value(), c.accepted) << "agent " << c.id;
    }
}

TEST(RecorderCommandText, OnlyRoutedEventsOfTheirAgentsHaveCommands) {
    for (const std::string& agent : kAgents) {
        for (std::string_view event : {"stop", "user_prompt_submit", "post_tool_use"}) {
            EXPECT_TRUE(recorder_command("p1", agent, event)) << agent << " " << event;
        }
        // These are refused even though session_start and pre_tool_use do have recorders: those
        // commands come from session_recorder_command and call_start_recorder_command, not from
        // this function.
        for (std::string_view event : {"session_start", "subagent_start", "pre_tool_use", "unknown"}) {
            EXPECT_FALSE(recorder_command("p1", agent, event)) << agent << " " << event;
        }
        // The expected value is worked out for each agent, so the test also fails if an agent
        // outside these three gains a session command.
        const bool session_agent = agent == "gemini" || agent == "antigravity" || agent == "copilot";
        EXPECT_EQ(session_recorder_command("p1", agent).has_value(), session_agent) << agent;
        EXPECT_EQ(subagent_recorder_command("p1", agent).has_value(), agent == "copilot") << agent;
    }
    // The plain Gemini form takes session_start directly, unlike recorder_command, but it has no
    // command for a call's start either.
    EXPECT_TRUE(plain_gemini_recorder_command("p1", "session_start"));
    EXPECT_FALSE(plain_gemini_recorder_command("p1", "pre_tool_use"));
}

TEST(RecorderCommandText, EveryCommandSurvivesShellQuoting) {
    std::vector<std::string> commands;
    for (const std::string& agent : kAgents) {
        for (std::string_view event : {"stop", "user_prompt_submit", "post_tool_use"}) {
            commands.push_back(*recorder_command("p1", agent, event));
        }
        // These builders return nothing for agents without such a recorder, so their results are
        // tested before use. The commands above exist for every agent in the list and are
        // dereferenced directly.
        if (auto session = session_recorder_command("p1", agent)) commands.push_back(*session);
        if (auto sub = subagent_recorder_command("p1", agent)) commands.push_back(*sub);
        if (auto start = call_start_recorder_command("p1", agent)) commands.push_back(*start);
    }
    commands.push_back(*plain_gemini_recorder_command("p1", "post_tool_use"));
    for (const std::string& command : commands) {
        EXPECT_TRUE(command.starts_with("node -e \"/*kestrune-hook*/")) << command.substr(0, 40);
        // The two quotes are the pair around the script. One more inside it would end the shell's
        // quoted text early and hand the rest to the shell as separate words.
        EXPECT_EQ(std::count(command.begin(), command.end(), '"'), 2);
        EXPECT_TRUE(command.ends_with('"'));
        // The opening, node -e and its quote, is 9 characters long, and the closing quote is one
        // more. A command of 100 characters therefore gives the 90 characters of script between
        // the quotes.
        EXPECT_TRUE(obeys_hook_quoting(command.substr(9, command.size() - 10)));
        EXPECT_EQ(command.find('@'), std::string::npos) << "a placeholder was left in";
    }
}

TEST(RecorderCommandText, KnownCommandsAreRecognisedByteForByte) {
    const std::string codex = *recorder_command("p1", "codex", "post_tool_use");
    EXPECT_TRUE(is_known_recorder_command("p1", "post_tool_use", codex));
    std::string changed = codex;
    // The swap picks a letter that surely differs from the one there and keeps the length the
    // same, so only a comparison of the content can notice it.
    changed[40] = changed[40] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(is_known_recorder_command("p1", "post_tool_use", changed));
    // The project id is part of the command's text, so one project's command is not known under
    // another.
    EXPECT_FALSE(is_known_recorder_command("p2", "post_tool_use", codex));
    // Being built by one of our functions is not enough: the session command and the plain Gemini
    // command are both refused, even when asked about under the very event they were built for.
    EXPECT_FALSE(is_known_recorder_command("p1", "session_start", *session_recorder_command("p1", "gemini")));
    EXPECT_FALSE(is_known_recorder_command("p1", "post_tool_use", *plain_gemini_recorder_command("p1", "post_tool_use")));
}

// Claude Code's and Codex's shell-call recorders as written before they carried the call's start
// are still ours: an older install's agent files and stored definitions hold them. The older form
// is today's without the carrying step; its hash is that of the command then shipped.
TEST(RecorderCommandText, CommandsWrittenBeforeTheCallStartWasCarriedAreStillKnown) {
    struct Shipped {
        std::string agent;
        std::string event;
        std::string sha256;
    };
    // Each hash belongs to the command for project "p1", so the commands below must be built with
    // that same id or no hash can match.
    const std::vector<Shipped> shipped = {
        {"claude", "post_tool_use", "725c2e8b2be877d714a06fe3680b5a15d6d63acb779be85a90de7084dbb03519"},
        {"codex", "post_tool_use", "30d7eb0372384a20c27a94b29644841ecb22bc643120436fb7dcf64e88904123"},
        {"claude", "pre_tool_use", "32e23b262e8fb0f85d74dba041742b8a7dbca09f42265c3f10fc36b45f22152b"},
        {"codex", "pre_tool_use", "421f308c4449b0a461144af9f3ed4250661ee31cf04ea0fe6af007d40c9bc153"},
    };
    for (const Shipped& command : shipped) {
        SCOPED_TRACE(command.agent + " " + command.event);
        // recorder_command has nothing for pre_tool_use, so the start recorder's own builder
        // supplies that command.
        const auto today = command.event == "pre_tool_use" ? call_start_recorder_command("p1", command.agent)
                                                           : recorder_command("p1", command.agent, command.event);
        ASSERT_TRUE(today);
        std::string older = *today;
        const std::string_view step = call_start_slot(command.agent, command.event);
        // An empty step would be found at position 0 and erasing it would change nothing, so the
        // test would go on with today's command instead of the older one.
        ASSERT_FALSE(step.empty());
        const auto at = older.find(step);
        ASSERT_NE(at, std::string::npos);
        older.erase(at, step.size());
        EXPECT_EQ(sha256_hex(older), command.sha256);
        // For pre_tool_use only the hash is compared. The recognition checks below are made for
        // post_tool_use alone.
        if (command.event != "post_tool_use") continue;
        EXPECT_TRUE(is_known_recorder_command("p1", "post_tool_use", older));
        EXPECT_FALSE(is_known_recorder_command("p2", "post_tool_use", older));
        // The event counts as well as the text: the same older command is unknown when it is asked
        // about as a stop recorder.
        EXPECT_FALSE(is_known_recorder_command("p1", "stop", older));
    }
    // The other agents have no call start to carry: their commands are as they were.
    for (std::string_view agent : {"cursor", "gemini", "copilot", "antigravity"}) {
        // "call-starts" is the folder where a start is kept for its report, so a script without
        // that name does not refer to the folder.
        for (std::string_view event : {"stop", "user_prompt_submit", "post_tool_use"}) {
            EXPECT_EQ(recorder_command("p1", agent, event)->find("call-starts"), std::string::npos) << agent << event;
        }
    }
}

// GitHub Copilot and Antigravity give a hook two seconds: a recorder waiting on a hung program must
// end first, so the agent never gives up on it (the other agents allow five).
TEST(RecorderCommandText, EveryRecorderEndsBeforeItsAgentGivesUp) {
    const std::vector<std::pair<std::string, int>> agents = {{"claude", 5000}, {"codex", 5000}, {"cursor", 5000},
                                                             {"copilot", 2000}, {"antigravity", 2000}};
    for (const auto& [agent, agent_limit_ms] : agents) {
        const RecorderDeadlines deadlines = recorder_deadlines(agent);
        // At least half a second must remain for node to start and the process to end. Copilot
        // meets this exactly, with 1500 against 2000 - 500; an agent allowed 5000 may go up to
        // 4500.
        EXPECT_LE(deadlines.deadline_ms, agent_limit_ms - 500) << agent;
        // The request's own timeout must not outlast the deadline of the whole run.
        EXPECT_LE(deadlines.request_timeout_ms, deadlines.deadline_ms) << agent;
        const std::string script = *recorder_script_for("p1", agent, "stop");
        // Looking for the number in the script ties the reported deadline to the text that
        // actually runs. Without this the two could drift apart while the checks above still
        // passed.
        EXPECT_NE(script.find(std::to_string(deadlines.deadline_ms)), std::string::npos) << agent;
    }
    EXPECT_EQ(recorder_deadlines("copilot").deadline_ms, 1500);
    EXPECT_EQ(recorder_deadlines("antigravity").deadline_ms, 1500);
}

using RecorderRun = RecorderTest;

TEST_F(RecorderRun, PostToolUseWriteRecordsTheFileBlob) {
    // The file has to exist before the recorder runs, because the blob id is made from the file on
    // disk. Its path is given relative to cwd in the input below.
    write_file(work / "src" / "a.txt", "hello\n");
    const nlohmann::json input = {{"session_id", "s1"},
                                  {"tool_name", "Write"},
                                  {"tool_input", {{"file_path", "src/a.txt"}, {"content", "hello\n"}}},
                                  {"cwd", work.path().string()},
                                  {"tool_use_id", "tu-1"},
                                  {"permission_mode", "default"}};
    const auto request = post("claude", "post_tool_use", input.dump());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/v1/internal/hook/tool-use");
    // The header is asserted first because the next check dereferences it.
    ASSERT_TRUE(request->header("x-kestrune-local-token"));
    EXPECT_EQ(*request->header("x-kestrune-local-token"), "local-token-1");
    EXPECT_EQ(*request->header("content-type"), "application/json");
    // Content-Length counts bytes, and size() of the raw body does too, so the two can be compared
    // directly.
    EXPECT_EQ(*request->header("content-length"), std::to_string(request->body.size()));
    // Member order of the body is part of the route's contract.
    EXPECT_TRUE(request->body.starts_with(R"({"project_id":"proj-1","agent":"claude","event":"post_tool_use","payload":{)"))
        << request->body;
    const nlohmann::json& p = request->json["payload"];
    EXPECT_EQ(p["session_id"], "s1");
    EXPECT_EQ(p["tool_name"], "Write");
    // The written content is left out of the report. The blob id and the length stand for it, and
    // only the path remains of the tool's input.
    EXPECT_EQ(p["tool_input"], (nlohmann::json{{"file_path", "src/a.txt"}}));
    EXPECT_EQ(p["blob_oid"], git_blob_id("hello\n"));
    EXPECT_EQ(p["blob_len"], 6);
    EXPECT_EQ(p["tool_use_id"], "tu-1");
    // The value changes from run to run, so only its type can be checked.
    EXPECT_TRUE(p["hook_ms"].is_number());
    EXPECT_FALSE(p.contains("prompt"));
}

// Stop, prompt and session reports each have a route of their own, whichever agent sends them. The
// path is read straight from the result, so each of these posts must arrive.
TEST_F(RecorderRun, RoutesFollowTheEvent) {
    EXPECT_EQ(post("codex", "stop", R"({"session_id":"s1"})")->path, "/api/v1/internal/hook/stop");
    EXPECT_EQ(post("cursor", "user_prompt_submit", R"({"session_id":"s1","prompt":"hi"})")->path,
              "/api/v1/internal/hook/prompt");
    EXPECT_EQ(post("gemini", "session_start", R"({"session_id":"s1"})")->path, "/api/v1/internal/hook/session");
}

TEST_F(RecorderRun, PromptIsSentOnlyWithPromptSubmit) {
    EXPECT_EQ(payload("claude", "user_prompt_submit", R"({"session_id":"s1","prompt":"fix it"})")["prompt"], "fix it");
    // The input holds a prompt here as well, so its absence from the payload comes from the event
    // and not from missing data.
    EXPECT_FALSE(payload("claude", "stop", R"({"session_id":"s1","prompt":"fix it"})").contains("prompt"));
}

TEST_F(RecorderRun, EmptyInputStillPostsTheBareShape) {
    // With nothing on standard input the report is still sent: tool_input becomes an empty object,
    // and workspace_roots an array with a single null in it, not an empty array.
    const nlohmann::json p = payload("claude", "stop", "");
    EXPECT_EQ(p["tool_input"], nlohmann::json::object());
    EXPECT_EQ(p["workspace_roots"], nlohmann::json::parse("[null]"));
    EXPECT_FALSE(p.contains("hook_ms"));
}

TEST_F(RecorderRun, InputThatIsNotJsonIsSalvaged) {
    // Cut off after 64 KiB: the head's fields survive, and a tool_use_id found only in the last
    // 4 KiB is read from the tail.
    const std::string filler(70000, 'x');
    // The uneven spaces around the colons and brackets are deliberate input: a salvage that
    // expected one fixed spacing would miss cwd or the roots.
    const std::string input = R"({"session_id": "s-cut","cwd" :  "/w","workspace_roots":[ "/w/a","/w/b"],"tool_name":"Bash",)"
                              R"("tool_input":{"command":"echo \"hi\" )" +
                              filler + R"("},"tool_use_id":"tail-id"})";
    const nlohmann::json p = payload("claude", "post_tool_use", input);
    EXPECT_EQ(p["session_id"], "s-cut");
    EXPECT_EQ(p["cwd"], "/w");
    // Two roots went in and one comes out: only the first is reported.
    EXPECT_EQ(p["workspace_roots"], nlohmann::json::array({"/w/a"}));
    EXPECT_EQ(p["tool_name"], "Bash");
    // The input holds these quotes as backslash escapes, so the salvaged text has to be unescaped
    // as well as found. The nine characters are echo, a space and "hi" with its quotes.
    EXPECT_EQ(p["tool_input"]["command"].get<std::string>().substr(0, 9), "echo \"hi\"");
    // A salvaged command is cut to the same 4000 units as one taken from whole JSON.
    EXPECT_EQ(p["tool_input"]["command"].get<std::string>().size(), 4000u);
    EXPECT_EQ(p["tool_use_id"], "tail-id");
}

TEST_F(RecorderRun, TextsAreCutInUtf16UnitsWithoutSplittingAPair) {
    struct Case {
        std::string command;
        std::size_t expected_units;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // 3999 letters and a two-unit emoji make 4001 units. A plain cut at 4000 would keep half of
    // the emoji, which is not valid text, so the whole pair goes and 3999 units remain.
    std::string surrogate_at_end(3999, 'a');
    surrogate_at_end += emoji;
    const std::vector<Case> cases = {{std::string(5000, 'c'), 4000}, {surrogate_at_end, 3999}};
    for (const Case& c : cases) {
        const nlohmann::json input = {{"session_id", "s1"}, {"tool_name", "Bash"}, {"tool_input", {{"command", c.command}}}};
        const nlohmann::json p = payload("claude", "post_tool_use", input.dump());
        // size() counts UTF-8 bytes, which equals the number of UTF-16 units here because only
        // ASCII letters are left after the cut.
        EXPECT_EQ(p["tool_input"]["command"].get<std::string>().size(), c.expected_units);
    }
}

TEST_F(RecorderRun, OversizedBodiesLoseTheirLeastValuedPartsFirst) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes, one unit
    std::string euros;
    // 4000 of these signs fit the limit of 4000 units but take 12000 bytes. Two such texts are
    // 24000 bytes, over the body limit although neither is too long by itself.
    for (int i = 0; i < 4000; ++i) euros += euro;
    // 50 names of 400 characters make 20000 bytes. With 4000 of command and 3000 of output that is
    // 27000. Leaving out the output still leaves 24000, above 23000, so the changed files have to
    // go too.
    std::vector<std::string> changed(50, std::string(400, 'f'));
    std::string patch;
    // Every header names a path of more than 1000 characters, so a list of blob entries repeating
    // these paths would be far over the limit by itself.
    for (int i = 0; i < 50; ++i) patch += "*** Add File: " + std::string(1000, 'p') + std::to_string(i) + "\n";

    struct Case {
        std::string name;
        nlohmann::json input;
        std::vector<std::string> dropped;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"changed files",
         {{"session_id", "s"}, {"tool_name", "Bash"}, {"tool_input", {{"command", std::string(4000, 'c')}}},
          {"tool_response", {{"stdout", std::string(3000, 'o')}, {"bashEditDiff", {{"changedFiles", changed}}}}}},
         {"result_excerpt", "changed_files"},
         {"tool_input"}},
        {"patch blobs", {{"session_id", "s"}, {"tool_name", "apply_patch"}, {"tool_input", {{"command", patch}}}},
         {"patch_blobs"},
         {"tool_input"}},
        {"long texts",
         {{"session_id", "s"}, {"tool_name", "Bash"},
          {"tool_input", {{"command", euros}, {"description", std::string(500, 'd')}}},
          {"last_assistant_message", euros}},
         {},
         {"last_assistant_message"}},
    };
    for (const Case& c : cases) {
        const auto request = post("claude", "post_tool_use", c.input.dump());
        ASSERT_TRUE(request) << c.name;
        // The limit is on the bytes of the body as sent, not on the units by which single texts
        // are cut.
        EXPECT_LE(request->body.size(), 23000u) << c.name;
        for (const auto& key : c.dropped) EXPECT_FALSE(request->json["payload"].contains(key)) << c.name << " " << key;
        for (const auto& key : c.kept) EXPECT_TRUE(request->json["payload"].contains(key)) << c.name << " " << key;
    }
    // Index 2 is the "long texts" case, so the order of the table matters here. No whole part is
    // dropped in that case; its texts are cut further instead.
    const nlohmann::json p = payload("claude", "post_tool_use", cases[2].input.dump());
    // The command falls from 4000 units to 500 and the message to 1000, which is 1500 and 3000
    // bytes. The multiplication by three is needed because size() counts bytes.
    EXPECT_EQ(p["tool_input"]["command"].get<std::string>().size(), 500 * euro.size());
    EXPECT_EQ(p["last_assistant_message"].get<std::string>().size(), 1000 * euro.size());
    EXPECT_FALSE(p["tool_input"].contains("description"));
}

TEST_F(RecorderRun, FilesAreHashedWithinTheirLimits) {
    // 4194304 bytes is 4 MiB, the largest size still hashed. One byte more and the report says
    // "unhashed" and has no blob id.
    write_file(work / "big.bin", std::string(4194305, 'b'));
    write_file(work / "ok.bin", std::string(4194304, 'k'));
    const auto hashed = [&](std::string_view name) {
        const nlohmann::json input = {{"session_id", "s"}, {"tool_name", "Edit"}, {"cwd", work.path().string()},
                                      {"tool_input", {{"file_path", name}}}};
        return payload("claude", "post_tool_use", input.dump());
    };
    EXPECT_EQ(hashed("big.bin")["unhashed"], true);
    EXPECT_FALSE(hashed("big.bin").contains("blob_oid"));
    EXPECT_EQ(hashed("ok.bin")["blob_len"], 4194304);
    // A file that cannot be found is reported in the same way as one that is too big; the report
    // itself is still sent.
    EXPECT_EQ(hashed("missing.txt")["unhashed"], true);
    // An absolute path is used as it is, although cwd is given too. The earlier calls passed bare
    // names, which are looked up under cwd.
    EXPECT_EQ(hashed((work / "ok.bin").string())["blob_oid"], git_blob_id(std::string(4194304, 'k')));
}

TEST_F(RecorderRun, PatchHeadersBecomeBlobEntries) {
    write_file(work / "new.txt", "n");
    write_file(work / "moved.txt", "m");
    // The move target has spaces on both sides, and the entry checked below has none, so the path
    // is trimmed. An update with a move gives two entries, one for the old name and one for the
    // new.
    std::string patch = "*** Begin Patch\n*** Add File: new.txt\n+n\n*** Delete File: gone.txt\n"
                        "*** Update File: old.txt\n*** Move to:  moved.txt \n@@\n-x\n+m\n";
    // The headers so far give four entries, which leaves 46 of the 50 places. f0 to f45 fill them,
    // and f46, f47 and the file added last are left out.
    for (int i = 0; i < 48; ++i) patch += "*** Update File: f" + std::to_string(i) + ".txt\n";
    patch += "*** Add File: the-51st.txt\n*** End Patch\n";
    const nlohmann::json input = {{"session_id", "s"}, {"tool_name", "apply_patch"}, {"cwd", work.path().string()},
                                  {"tool_input", {{"command", patch}}}};
    const nlohmann::json p = payload("codex", "post_tool_use", input.dump());
    const nlohmann::json& blobs = p["patch_blobs"];
    // This stops the test if the count is wrong, because reading a const JSON array past its end
    // is undefined.
    ASSERT_EQ(blobs.size(), 50u);
    EXPECT_EQ(blobs[0], (nlohmann::json{{"path", "new.txt"}, {"blob_oid", git_blob_id("n")}, {"blob_len", 1}}));
    EXPECT_EQ(blobs[1], (nlohmann::json{{"path", "gone.txt"}, {"deleted", true}}));
    EXPECT_EQ(blobs[2], (nlohmann::json{{"path", "old.txt"}, {"moved", true}}));
    EXPECT_EQ(blobs[3], (nlohmann::json{{"path", "moved.txt"}, {"blob_oid", git_blob_id("m")}, {"blob_len", 1}}));
    // f0.txt was not created on disk, so its entry is kept but marked as unhashed.
    EXPECT_EQ(blobs[4], (nlohmann::json{{"path", "f0.txt"}, {"unhashed", true}}));
    // Only the header lines reach the program as the command.
    EXPECT_TRUE(p["tool_input"]["command"].get<std::string>().starts_with("*** Begin Patch\n*** Add File: new.txt\n*** Delete"));
}

TEST_F(RecorderRun, ShellOutputBecomesTheResultExcerpt) {
    const nlohmann::json input = {{"session_id", "s"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}},
                                  {"tool_response", {{"stdout", "a\nb"}, {"stderr", "warn"}, {"duration_ms", 12.5}}}};
    const nlohmann::json p = payload("claude", "post_tool_use", input.dump());
    // Standard output comes first and the error output follows after a line break.
    EXPECT_EQ(p["result_excerpt"], "a\nb\nwarn");
    EXPECT_EQ(p["duration_ms"], 12.5);
    // The response may also be plain text instead of an object, and that text then becomes the
    // excerpt by itself.
    const nlohmann::json text_response = {{"session_id", "s"}, {"tool_name", "Bash"}, {"tool_response", "plain out"}};
    EXPECT_EQ(payload("claude", "post_tool_use", text_response.dump())["result_excerpt"], "plain out");
}

// ---- the call's start, carried by its report ----

// Claude Code and Codex run a shell call's start recorder before the call and its post_tool_use
// recorder after it. The start recorder leaves the start for the report whether its own post
// reached the program or not; the report sends it and takes it away, so it comes once.
TEST_F(RecorderRun, TheCallsReportCarriesTheStartItsStartRecorderLeft) {
    // The port is held without a listener, so a connection to it is refused and no other process
    // can take the port during the test.
    const HeldPort refusing;
    const std::filesystem::path starts = home / ".kestrune" / "call-starts";
    // The start is stamped by another process, so the wall clock is used here: a steady clock's
    // readings could not be compared with a time counted from the epoch.
    const auto ms_now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    for (const std::string agent : {"claude", "codex"}) {
        for (const bool heard : {true, false}) {
            SCOPED_TRACE(agent + (heard ? ", the start post answered" : ", nothing listening at the start"));
            // The id differs in each of the four rounds, so a start left by one round could not be
            // taken for that of another.
            const std::string id = "call-" + agent + (heard ? "-heard" : "-lost");
            const nlohmann::json call = {{"session_id", "s1"}, {"tool_name", "Bash"},
                                         {"tool_input", {{"command", "sed -i /x/d f"}}}, {"tool_use_id", id},
                                         {"cwd", work.path().string()}};
            if (!heard) write_program_files(home.path(), refusing.port());
            // The list of requests keeps growing over the rounds, so only the difference made by
            // this run says whether its post arrived.
            const std::size_t before_start = api.received().size();
            const auto started_before = ms_now();
            run(*call_start_recorder_command(kProject, agent), call.dump());
            const auto started_after = ms_now();
            EXPECT_EQ(api.received().size(), before_start + (heard ? 1 : 0));
            if (heard) {
                EXPECT_EQ(api.received().back().path, "/api/v1/internal/hook/tool-start");
            }

            // What stays on disk is the time alone, in a folder and a file only the user reads.
            ASSERT_TRUE(std::filesystem::is_directory(starts));
            struct stat folder {};
            ASSERT_EQ(::stat(starts.c_str(), &folder), 0);
            // The mask removes the file type bits that stat returns in the same field and leaves
            // the permissions.
            EXPECT_EQ(folder.st_mode & 0777, 0700u);
            std::vector<std::filesystem::path> left(std::filesystem::directory_iterator(starts), {});
            // One file, even in later rounds, also shows that the starts of the rounds before were
            // taken away.
            ASSERT_EQ(left.size(), 1u);
            struct stat file {};
            ASSERT_EQ(::stat(left[0].c_str(), &file), 0);
            EXPECT_EQ(file.st_mode & 0777, 0600u);
            std::ifstream in(left[0]);
            const std::string held((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(held.find_first_not_of("0123456789"), std::string::npos) << held;

            // In the round where the start post was lost, the manifest still names the refusing
            // port. It has to point at the fake API again or the reports below could not arrive.
            write_program_files(home.path(), api.port());
            // Another call's report does not take it.
            nlohmann::json other = call;
            other["tool_use_id"] = id + "-other";
            const nlohmann::json others = payload(agent, "post_tool_use", other.dump());
            // An absent key would prove nothing if no report had come, so the payload is first
            // checked to be a real object.
            ASSERT_TRUE(others.is_object());
            EXPECT_FALSE(others.contains("call_start_ms"));
            const nlohmann::json carried = payload(agent, "post_tool_use", call.dump());
            ASSERT_TRUE(carried.contains("call_start_ms")) << carried.dump();
            // The two bounds were taken just before and after the start recorder ran. A time
            // stamped later by the report itself would lie above the upper one.
            EXPECT_GE(carried["call_start_ms"].get<std::int64_t>(), started_before);
            EXPECT_LE(carried["call_start_ms"].get<std::int64_t>(), started_after);
            // This has to be checked after the report: sending the start also removes its file,
            // which is why the repeated report below has none to carry.
            EXPECT_TRUE(std::filesystem::is_empty(starts));
            // A report given twice carries it once.
            const nlohmann::json again = payload(agent, "post_tool_use", call.dump());
            ASSERT_TRUE(again.is_object());
            EXPECT_FALSE(again.contains("call_start_ms"));
        }
    }
}

// A start whose report never came (a call the agent refused, an agent killed) is taken away once a
// day old by a later call's start recorder; younger ones, and what is not a file, stay.
TEST_F(RecorderRun, DayOldCallStartsAreClearedByLaterCalls) {
    const std::filesystem::path starts = home / ".kestrune" / "call-starts";
    std::filesystem::create_directories(starts);
    // The file is written first and its time set back afterwards, since writing would make it new
    // again.
    const auto aged = [&](const std::string& name, std::chrono::hours age) {
        write_file(starts / name, "1");
        std::filesystem::last_write_time(starts / name, std::filesystem::file_time_type::clock::now() - age);
    };
    // 25 and 23 hours lie on either side of the one-day limit, so one file must go and the other
    // must stay.
    aged("stale", std::chrono::hours(25));
    aged("young", std::chrono::hours(23));
    std::filesystem::create_directories(starts / "folder");
    const nlohmann::json call = {{"session_id", "s1"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}},
                                 {"tool_use_id", "call-1"}};
    run(*call_start_recorder_command(kProject, "claude"), call.dump());
    EXPECT_FALSE(std::filesystem::exists(starts / "stale"));
    EXPECT_TRUE(std::filesystem::exists(starts / "young"));
    EXPECT_TRUE(std::filesystem::is_directory(starts / "folder"));
    // The three entries are the young start, the folder and the start just left for call-1.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(starts), {}), 3);
}

// ---- when the program is not there ----

TEST_F(RecorderRun, WithoutTheProgramEveryCommandEndsQuietlyAndPromptly) {
    const nlohmann::json input = {{"session_id", "s"}, {"tool_name", "Write"}, {"tool_input", {{"file_path", "a.txt"}}}};
    const HeldPort refusing;
    struct Setup {
        std::string name;
        std::function<void()> prepare;
    };
    // The setups run in this order on the same home folder, and each changes what the last one
    // left. Removing the whole .kestrune folder comes at the end, because the manifest setup
    // before it writes into that folder.
    const std::vector<Setup> setups = {
        {"nothing listening", [&] { write_program_files(home.path(), refusing.port()); }},
        {"port 0", [&] { write_program_files(home.path(), 0); }},
        {"port 65536", [&] { write_program_files(home.path(), 65536); }},
        {"fractional port", [&] { write_program_files(home.path(), 80.5); }},
        {"port as text", [&] { write_program_files(home.path(), "80"); }},
        {"manifest not JSON", [&] { std::ofstream(home / ".kestrune" / "manifest.json") << "{nope"; }},
        {"no token", [&] {
             // The manifest names the live fake API here, so the missing token alone must keep the
             // recorder from posting.
             write_program_files(home.path(), api.port());
             std::filesystem::remove(home / ".kestrune" / "local-api.token");
         }},
        {"no home folder", [&] { std::filesystem::remove_all(home / ".kestrune"); }},
    };
    for (const Setup& setup : setups) {
        setup.prepare();
        for (const std::string& agent : kAgents) {
            // A bare node start just before gives what this machine needs without any waiting.
            const ShellRun bare = run("node -e 0", "");
            const ShellRun result = run(*recorder_command(kProject, agent, "post_tool_use"), input.dump());
            // Antigravity is given an empty JSON object on standard output even when nothing could
            // be sent; for the other agents the output stays empty.
            EXPECT_EQ(result.out, agent == "antigravity" ? "{}" : "") << setup.name;
            // Promptly: nothing is waited out, so the run ends before its deadline could have passed.
            EXPECT_LT(result.elapsed, bare.elapsed + std::chrono::milliseconds(recorder_deadlines(agent).deadline_ms))
                << setup.name << " " << agent;
        }
    }
    // Checked once after all setups. Its weight lies in the "no token" setup, the one in which the
    // API could have been reached.
    EXPECT_TRUE(api.received().empty());
}

TEST_F(RecorderRun, AProgramThatNeverAnswersIsGivenUpOnAtTheDeadline) {
    // A listener that never accepts: the connection is made by the kernel, no answer ever comes.
    const HeldPort silent(HeldPort::Listen::Yes);
    write_program_files(home.path(), silent.port());
    const std::string input = R"({"session_id":"s"})";
    const ShellRun gemini = run(*recorder_command(kProject, "gemini", "stop"), input);
    const ShellRun claude = run(*recorder_command(kProject, "claude", "stop"), input);
    // The lower bounds show that the recorder really waited for an answer and did not fail at
    // once. Claude's bound is two seconds above Gemini's, so the deadline differs by agent.
    EXPECT_GE(gemini.elapsed, std::chrono::milliseconds(1900));
    // The upper bounds only show the run was given up on; a busy machine starts node slowly.
    EXPECT_LT(gemini.elapsed, std::chrono::milliseconds(6000));
    EXPECT_GE(claude.elapsed, std::chrono::milliseconds(3900));
    EXPECT_LT(claude.elapsed, std::chrono::milliseconds(8000));
}

}  // namespace
}  // namespace kestrune::testing
