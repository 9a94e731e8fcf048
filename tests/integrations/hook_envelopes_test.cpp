/*
 * Exercises the hook envelope functions against a project folder on disk: the path an agent and
 * event map to, the exact bytes written, and the removal of the file and then of its folder. Each
 * test makes its own Project, so no file carries over from one to the next.
 */
#include "integrations/hook_envelopes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

TEST(HookEnvelopes, NamedByAgentAndEventWrittenCompactWithSortedMembers) {
    Project p;
    EXPECT_EQ(hook_envelope_path(p.root, "claude", "session_start"), p.root / ".kestrune/hooks/claude-session-start.json");
    EXPECT_EQ(hook_envelope_path(p.root, "codex", "user_prompt_submit"),
              p.root / ".kestrune/hooks/codex-user-prompt-submit.json");

    // The members are given out of order at both levels (z before a, text before n), so the
    // expected text proves the sorting; é is written as itself, not as an escape.
    const nlohmann::json envelope = {{"z", 1}, {"a", {{"text", "é \"q\""}, {"n", nullptr}}}};
    auto written = write_hook_envelope(p.root, "claude", "session_start", envelope);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(*written, p.root / ".kestrune/hooks/claude-session-start.json");
    EXPECT_EQ(content_of(*written), R"({"a":{"n":null,"text":"é \"q\""},"z":1})");
}

TEST(HookEnvelopes, RemovalLeavesTheFolderUntilItIsEmpty) {
    Project p;
    ASSERT_TRUE(write_hook_envelope(p.root, "claude", "stop", nlohmann::json::object()));
    EXPECT_EQ(remove_hook_envelope(p.root, "claude", "stop").value(), true);
    // The second removal finds no file and answers false as a value, so a repeat is not an error.
    EXPECT_EQ(remove_hook_envelope(p.root, "claude", "stop").value(), false);
    EXPECT_TRUE(fs::is_directory(p.root / ".kestrune/hooks"));

    put(p.root / ".kestrune/hooks/notes.txt", "the user's");
    ASSERT_TRUE(remove_empty_hooks_dir(p.root));
    EXPECT_TRUE(fs::exists(p.root / ".kestrune/hooks/notes.txt"));

    fs::remove(p.root / ".kestrune/hooks/notes.txt");
    ASSERT_TRUE(remove_empty_hooks_dir(p.root));
    EXPECT_FALSE(fs::exists(p.root / ".kestrune/hooks"));
    EXPECT_TRUE(fs::is_directory(p.root / ".kestrune"));
    EXPECT_TRUE(remove_empty_hooks_dir(p.root)) << "a missing folder is fine";
}

TEST(HookEnvelopes, LinkedFolderIsRefused) {
    Project p;
    // The link is .kestrune itself, so a write that followed it would create hooks in p.outside;
    // the emptiness check at the end rules that out.
    fs::create_directory_symlink(p.outside, p.root / ".kestrune");
    auto written = write_hook_envelope(p.root, "claude", "stop", nlohmann::json::object());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(),
              "refusing unsafe path: refusing to follow symlink at " + (p.root / ".kestrune").string());
    EXPECT_FALSE(remove_empty_hooks_dir(p.root));
    EXPECT_TRUE(fs::is_empty(p.outside));
}

}  // namespace
}  // namespace kestrune::integrations
