// Session-start envelopes per agent and the OpenCode instructions file: connect-time writers that
// never replace, refreshers that write only changed bytes, and the instructions file's tail.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "integrations/digest/session_envelopes.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/file_probes.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::digest;
using integrations::hook_envelope_path;
using integrations::recorder::render_envelope;

// Covers the two ways session files are written, in a fresh project folder for each fixture test.
// The ensure functions run when an agent is connected and create a file if there is none, while
// the refresh functions later put a digest into files that already exist. The OpenCode
// instructions are plain text, made of a digest and a fixed tail that starts at the Every turn
// heading, so the tail can be found again and replaced without touching the digest.
class SessionEnvelopes : public ::testing::Test {
protected:
    std::filesystem::path at(std::string_view agent, std::string_view event) {
        return hook_envelope_path(root.path(), agent, event);
    }
    TempFolder root{"envelopes"};
};

TEST_F(SessionEnvelopes, ConnectTimeWritersNeverReplace) {
    // Pins the length in bytes, so an edit to this text has to be made knowingly here as well.
    EXPECT_EQ(initial_context_text().size(), 252u);
    struct Case {
        std::string agent, event;
        // Holds functions with different parameters under one signature. The optional carries the
        // path of a file that was created and is empty when one was already there.
        std::function<integrations::IntegrationResult<std::optional<std::filesystem::path>>()> ensure;
        nlohmann::json expected;
    };
    const std::vector<Case> cases = {
        {"gemini", "user_prompt_submit", [&] { return ensure_gemini_envelope(root.path(), "user_prompt_submit"); },
         integrations::recorder::governance_prompt_envelope("gemini")},
        {"gemini", "session_start", [&] { return ensure_gemini_envelope(root.path(), "session_start"); },
         integrations::recorder::session_start_envelope(initial_context_text())},
        {"copilot", "session_start", [&] { return ensure_copilot_session_envelope(root.path()); },
         integrations::recorder::additional_context_envelope(initial_context_text())},
        {"antigravity", "session_start", [&] { return ensure_antigravity_session_envelope(root.path()); },
         integrations::recorder::inject_steps_envelope(initial_context_text())},
    };
    for (const Case& c : cases) {
        const auto first = c.ensure();
        ASSERT_TRUE(first) << c.agent;
        EXPECT_EQ(*first, at(c.agent, c.event));
        EXPECT_EQ(slurp(at(c.agent, c.event)), render_envelope(c.expected));
        // Text that no envelope function would produce, so a second call that wrote anything would
        // show in the comparison below.
        std::ofstream(at(c.agent, c.event)) << "digest already here";
        const auto again = c.ensure();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, std::nullopt);
        EXPECT_EQ(slurp(at(c.agent, c.event)), "digest already here");
    }
}

TEST_F(SessionEnvelopes, RefreshersWriteOnlyChangedBytesOfExistingFiles) {
    const nlohmann::json gemini_envelope = integrations::recorder::session_start_envelope("D1");
    // False means that the agent has no files in this folder. A refresh must not install an agent,
    // so it does not create the hooks folder either.
    EXPECT_FALSE(refresh_gemini_session_envelope(root.path(), "p", gemini_envelope));
    EXPECT_FALSE(refresh_copilot_session_envelope(root.path(), "p", "D1"));
    EXPECT_FALSE(refresh_antigravity_session_envelope(root.path(), "p", "D1"));
    EXPECT_FALSE(std::filesystem::exists(root / ".kestrune"));

    ASSERT_TRUE(ensure_gemini_envelope(root.path(), "user_prompt_submit"));
    // The result tells whether the agent is present, not whether something was written: the prompt
    // envelope makes it true although no session_start exists or is created.
    EXPECT_TRUE(refresh_gemini_session_envelope(root.path(), "p", gemini_envelope));
    EXPECT_FALSE(std::filesystem::exists(at("gemini", "session_start")));

    ASSERT_TRUE(ensure_gemini_envelope(root.path(), "session_start"));
    ASSERT_TRUE(ensure_copilot_session_envelope(root.path()));
    ASSERT_TRUE(ensure_antigravity_session_envelope(root.path()));
    EXPECT_TRUE(refresh_gemini_session_envelope(root.path(), "p", gemini_envelope));
    EXPECT_TRUE(refresh_copilot_session_envelope(root.path(), "p", "D1"));
    EXPECT_TRUE(refresh_antigravity_session_envelope(root.path(), "p", "D1"));
    EXPECT_EQ(slurp(at("gemini", "session_start")), render_envelope(gemini_envelope));
    // Spelled out as literal JSON, unlike the rendered comparison above, so a change in an
    // envelope's shape is noticed here.
    EXPECT_EQ(slurp(at("copilot", "session_start")), R"({"additionalContext":"D1"})");
    EXPECT_EQ(slurp(at("antigravity", "session_start")), R"({"injectSteps":[{"systemMessage":{"systemMessage":"D1"}}]})");

    const ino_t before = inode_of(at("copilot", "session_start"));
    // The same digest again still gives true, while the unchanged inode shows that the file was
    // not replaced.
    EXPECT_TRUE(refresh_copilot_session_envelope(root.path(), "p", "D1"));
    EXPECT_EQ(inode_of(at("copilot", "session_start")), before);
}

TEST(OpencodeInstructions, HeadAndTail) {
    const std::string tail = opencode_instructions_tail();
    EXPECT_TRUE(tail.starts_with("## Every turn\n\nKestrune governs this project"));
    EXPECT_TRUE(tail.ends_with("topic change.\n"));

    // The heading must be the whole line, with or without an LF or CRLF ending. A single leading
    // space is enough to make it ordinary text, which the composing step relies on.
    for (const auto& [line, heading] : std::vector<std::pair<std::string, bool>>{
             {"## Every turn", true}, {"## Every turn\n", true}, {"## Every turn\r\n", true},
             {" ## Every turn\n", false}, {"## Every turns\n", false}}) {
        EXPECT_EQ(is_every_turn_heading(line), heading) << line;
    }

    // This digest contains the tail's own heading. Composing indents it by one space so that a
    // later rewrite does not cut the digest there, and reduces the trailing line breaks to one
    // blank line before the tail.
    const std::string digest = "# Title\n\n## Every turn\nbody\n\n\n";
    const std::string composed = compose_opencode_instructions(digest);
    EXPECT_EQ(composed, "# Title\n\n ## Every turn\nbody\n\n" + tail);
    // Rewriting a file that is already current must give the same bytes, or it would count as
    // changed each time.
    EXPECT_EQ(rewrite_opencode_tail(composed), composed);
    // Everything from the heading on is replaced, and what stands before it is kept.
    EXPECT_EQ(rewrite_opencode_tail("# Title\n\n" + std::string("## Every turn\n\nold reminder\n")),
              "# Title\n\n" + tail);
    // Without a heading there is nothing to replace, so the tail is added after a blank line.
    EXPECT_EQ(rewrite_opencode_tail(std::string(initial_context_text())),
              std::string(initial_context_text()) + "\n\n" + tail);
    // The heading is the first line here, so nothing is kept and the result is the tail alone.
    EXPECT_EQ(rewrite_opencode_tail("## Every turn\r\n\r\nold"), tail);
}

TEST_F(SessionEnvelopes, OpencodeInstructionsAreWrittenOnlyWhenChanged) {
    const auto first = write_opencode_instructions_if_changed(root.path(), "text");
    ASSERT_TRUE(first);
    // The value tells whether the file was written: true for the new file, false below for equal
    // text.
    EXPECT_TRUE(*first);
    EXPECT_EQ(slurp(opencode_instructions_path(root.path())), "text");
    const auto second = write_opencode_instructions_if_changed(root.path(), "text");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    // This variant returns the path instead of a flag, and the path is the fixed place of the
    // instructions file under the project folder.
    const auto path = write_opencode_instructions(root.path(), "other");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, root / ".kestrune/hooks/opencode-session-start.md");
}

}  // namespace
}  // namespace kestrune::testing
