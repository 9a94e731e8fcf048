// The configuration-issue registry of the Agents tab and the check of files a disconnect left.
#include "integrations/agent_issues.hpp"

#include <gtest/gtest.h>

#include "integrations/left_file.hpp"
#include "integrations/project_files.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

// Exercises the per-project, per-agent issue registry together with the checks that feed it.
// Issues go in directly, from an integration error, from a refused disconnect or from a check of
// files on disk, and are read back through `get`. The log is captured where the number of records
// matters. The expected user-facing sentences are mostly compared whole, so a change of wording in
// the messages has to be made here too. File checks run against a `Project` on disk, and cases do
// not share a registry or a project unless an earlier row is part of what is tested.
constexpr std::string_view kWarned = "agent config write failed; shown in the Agents tab";
// A bare member without enclosing braces, so a test can splice it into an object, and splice it
// twice to get a repeated key.
constexpr std::string_view kManagedServer = R"("kestrune":{"headers":{"X-Kestrune-Managed":"1"}})";

// The field must exist, because the lookup result is dereferenced unchecked; `std::get` throws if
// the field holds something other than a string.
std::string text_field(const logging::Record& record, std::string_view key) {
    return std::get<std::string>(*logging::find_field(record, key));
}

TEST(AgentIssueRegistry, AnIssueIsLoggedOnlyWhenItIsNewOrDifferent) {
    AgentIssueRegistry issues;
    const AgentConfigIssue first{".cursor/mcp.json", AgentIssueKind::PermissionDenied, AgentKind::Cursor, std::nullopt};
    logging::Capture capture;
    issues.record("P", first, "denied");
    // Same issue, different error text: the count stays at one, so the error string takes no part
    // in deciding whether an issue is new.
    issues.record("P", first, "denied again");
    ASSERT_EQ(capture.find(kWarned).size(), 1u);
    const auto logged = capture.find(kWarned)[0];
    EXPECT_EQ(logged.level, logging::Level::Warn);
    EXPECT_EQ(logged.target, "kestrune_lib::integrations::resync_issues");
    EXPECT_EQ(text_field(logged, "agent"), "Cursor");
    EXPECT_EQ(text_field(logged, "kind"), "PermissionDenied");
    EXPECT_EQ(text_field(logged, "file"), ".cursor/mcp.json");
    EXPECT_EQ(text_field(logged, "error"), "denied");

    // Only the message differs from the stored issue here, and that alone is enough for a second
    // record. The next call changes the kind and drops the file, which makes three.
    AgentConfigIssue changed = first;
    changed.message = "now with a message";
    issues.record("P", changed, "x");
    issues.record("P", {std::nullopt, AgentIssueKind::GitUnreadable, AgentKind::Cursor, std::nullopt}, "y");
    ASSERT_EQ(capture.find(kWarned).size(), 3u);
    // Index 2 is the record of the issue without a file; the log shows a dash for it instead of
    // omitting the field.
    EXPECT_EQ(text_field(capture.find(kWarned)[2], "file"), "-");

    // One issue is kept for a project and agent: the last one recorded has replaced both earlier
    // ones. Another project or another agent sees nothing of it.
    EXPECT_EQ(issues.get("P", AgentKind::Cursor)->kind, AgentIssueKind::GitUnreadable);
    EXPECT_FALSE(issues.get("Q", AgentKind::Cursor).has_value());
    EXPECT_FALSE(issues.get("P", AgentKind::Codex).has_value());
    issues.clear("P", AgentKind::Cursor);
    EXPECT_FALSE(issues.get("P", AgentKind::Cursor).has_value());
}

TEST(AgentIssueRegistry, EachErrorStandsForAKindAFileAndSometimesItsOwnText) {
    // Base for turning absolute error paths into the shown file: `/work/project/.cursor/mcp.json`
    // becomes `.cursor/mcp.json`, while `/elsewhere/x` is outside it and yields no file.
    const std::filesystem::path root = "/work/project";
    // Has to match the text the registry recognises character for character. The last case appends
    // one space to it, and then the error's own text is no longer shown.
    const std::string left_hooks_problem =
        ".gemini/settings.json: `hooks` is not an object, so Kestrune did not add its recorders and left `hooks` as it "
        "is. Gemini CLI is connected, but its prompts, edits and commands are not recorded. Fix `hooks`, then connect "
        "Gemini CLI again.";
    // One error and the issue it must turn into. The agent is part of the input, because the same
    // `LeftUntouched` error shows its text for Antigravity but not for Cursor.
    struct Case {
        const char* what;
        AgentKind agent;
        IntegrationError error;
        AgentIssueKind kind;
        // Empty when no file is expected. That includes the `UnsafePath` case, whose path is under
        // the root, and the `Serialize` case, whose file appears only inside its text.
        std::optional<std::string> file;
        bool message;  // the error's own text is shown
    };
    // Both forms of a denied write, the errno `EACCES` and a raised `IoKind::PermissionDenied`,
    // must give `PermissionDenied`, whereas `EIO` falls to `WriteFailed`. The Gemini rows separate
    // the texts that reach the user from those that do not.
    const Case cases[] = {
        {"permission denied", AgentKind::Cursor,
         IntegrationError::PermissionDenied{root / ".cursor" / "mcp.json", OsError::from_errno(EACCES)},
         AgentIssueKind::PermissionDenied, ".cursor/mcp.json", false},
        {"io denied", AgentKind::Codex, IntegrationError::Io{root / ".codex/x", OsError::raised(IoKind::PermissionDenied)},
         AgentIssueKind::PermissionDenied, ".codex/x", false},
        {"io outside the root", AgentKind::Codex, IntegrationError::Io{"/elsewhere/x", OsError::from_errno(EIO)},
         AgentIssueKind::WriteFailed, std::nullopt, false},
        {"tracked", AgentKind::ClaudeCode, IntegrationError::TokenFileTracked{".mcp.json", "Claude Code"},
         AgentIssueKind::TrackedByGit, ".mcp.json", false},
        {"not the repository root", AgentKind::Copilot,
         IntegrationError::NotRepositoryRoot{".github/hooks/kestrune.json", "GitHub Copilot", "sub"},
         AgentIssueKind::WriteFailed, ".github/hooks/kestrune.json", true},
        {"hooks refused, antigravity", AgentKind::Antigravity,
         IntegrationError::LeftUntouched{".agents/hooks.json", "Antigravity", "x"}, AgentIssueKind::WriteFailed,
         ".agents/hooks.json", true},
        {"hooks refused, cursor", AgentKind::Cursor, IntegrationError::LeftUntouched{".cursor/hooks.json", "Cursor", "x"},
         AgentIssueKind::WriteFailed, ".cursor/hooks.json", false},
        {"disconnect refused", AgentKind::Codex, IntegrationError::NotDisconnected{".codex/hooks.json", "Codex", "p", "r"},
         AgentIssueKind::DisconnectRefused, ".codex/hooks.json", true},
        {"git unreadable", AgentKind::Codex, IntegrationError::GitUnreadable{"bad"}, AgentIssueKind::GitUnreadable,
         std::nullopt, false},
        {"unsafe path", AgentKind::Codex, IntegrationError::UnsafePath{AgentFileError::symlink(root / "x")},
         AgentIssueKind::WriteFailed, std::nullopt, false},
        {"gemini settings not strict", AgentKind::Gemini,
         IntegrationError::Io{root / ".gemini/settings.json", OsError::raised(IoKind::InvalidData, "comments")},
         AgentIssueKind::WriteFailed, ".gemini/settings.json", true},
        {"gemini repeated key", AgentKind::Gemini,
         IntegrationError::Serialize{".gemini/settings.json has more than one `hooks` key, so Kestrune left it "
                                     "untouched. Keep one, then connect Gemini CLI again."},
         AgentIssueKind::WriteFailed, std::nullopt, true},
        {"gemini hooks left as they are", AgentKind::Gemini,
         IntegrationError::Io{root / ".gemini/settings.json", OsError::raised(IoKind::Other, left_hooks_problem)},
         AgentIssueKind::WriteFailed, ".gemini/settings.json", true},
        {"gemini, another sentence", AgentKind::Gemini,
         IntegrationError::Io{root / ".gemini/settings.json", OsError::raised(IoKind::Other, left_hooks_problem + " ")},
         AgentIssueKind::WriteFailed, ".gemini/settings.json", false},
    };
    for (const auto& c : cases) {
        // A new registry for each case, since agents repeat in the table and a row left by an
        // earlier case could hide one that was not recorded.
        AgentIssueRegistry issues;
        issues.record_integration_issue("P", root, c.agent, c.error);
        auto issue = issues.get("P", c.agent);
        // Fatal, because the lines below dereference the issue; the streamed name tells which row
        // of the table failed.
        ASSERT_TRUE(issue.has_value()) << c.what;
        EXPECT_EQ(issue->kind, c.kind) << c.what;
        EXPECT_EQ(issue->file, c.file) << c.what;
        // Compares optionals, so an absent message and an empty one count as different. When text
        // is expected it is the whole `display()` of the error, not just its reason.
        EXPECT_EQ(issue->message, c.message ? std::optional<std::string>(c.error.display()) : std::nullopt) << c.what;
    }
}

TEST(LeftFile, WhatADisconnectLeftAndWhyItCouldNotBeEdited) {
    struct Case {
        const char* what;
        AgentKind agent;
        std::string text;  // empty: no file
        // No value means the check must report nothing for this file.
        std::optional<std::string> message;
    };
    // Stops one brace short: the `mcpServers` object is closed but the outer one is not. Cases
    // append `}` to finish it, or more keys first; used alone it is the invalid JSON case.
    const std::string servers = std::string(R"({"mcpServers":{)") + std::string(kManagedServer) + "}";
    // A file that cannot be edited is reported only if it may still hold something of Kestrune's:
    // the same kind of comment gives a message when the server is present and none when it is not.
    // A repeated `hooks` key gives no message, while a repeated `kestrune` server does.
    const Case cases[] = {
        {"gemini with a comment", AgentKind::Gemini, "// mine\n" + servers + "}",
         "Kestrune disconnected Gemini CLI but left .gemini/settings.json as it is: it is not strict JSON (it has "
         "comments), and Kestrune edits strict JSON only. The file may still hold the Kestrune address and access "
         "token. Make it strict JSON (no comments, no trailing commas, no byte order mark), or remove the `kestrune` "
         "server and the hook definitions tagged `\"_kestrune\": \"system\"` from it by hand, then press Retry so "
         "Kestrune can check the file again."},
        {"antigravity with two kestrune servers", AgentKind::Antigravity,
         std::string(R"({"mcpServers":{)") + std::string(kManagedServer) + "," + std::string(kManagedServer) + "}}",
         "Kestrune disconnected Antigravity but left .agents/mcp_config.json as it is: it has more than one `kestrune` "
         "key under `mcpServers`, and Kestrune does not edit a file that repeats that key. The file may still hold the "
         "Kestrune address and access token. Leave one `kestrune` under `mcpServers`, or remove the `kestrune` server "
         "from the file by hand, then press Retry so Kestrune can check the file again."},
        {"not valid json at all", AgentKind::Antigravity, servers,
         "Kestrune disconnected Antigravity but left .agents/mcp_config.json as it is: it is not valid JSON, and "
         "Kestrune edits strict JSON only. The file may still hold the Kestrune address and access token. Make it "
         "strict JSON (no comments, no trailing commas, no byte order mark), or remove the `kestrune` server from it "
         "by hand, then press Retry so Kestrune can check the file again."},
        {"not utf-8", AgentKind::Gemini, "\xff" + servers + "}",
         "Kestrune disconnected Gemini CLI but left .gemini/settings.json as it is: its text is not UTF-8, so Kestrune "
         "could not read it. The file may still hold the Kestrune address and access token. Save it as UTF-8 text, or "
         "delete it, then press Retry so Kestrune can check the file again."},
        {"gemini repeating only hooks", AgentKind::Gemini, servers + R"(,"hooks":{},"hooks":{}})", std::nullopt},
        {"fixed by the user", AgentKind::Gemini, servers + "}", std::nullopt},
        {"no trace of kestrune", AgentKind::Gemini, "// comment only\n{}", std::nullopt},
        {"no file", AgentKind::Gemini, "", std::nullopt},
        {"another agent", AgentKind::Cursor, "// x", std::nullopt},
    };
    for (const auto& c : cases) {
        // Several cases use the same agent and so the same path; a project per case keeps an
        // earlier file from being found by the "no file" case.
        Project p;
        const auto target = left_file_target(c.agent, p.root);
        // Writes where the code under test says it will look, so the table needs no paths. Without
        // a target or a text, nothing is put on disk.
        if (target && !c.text.empty()) put(target->path, c.text);
        auto left = check_left_file(c.agent, p.root);
        // Presence is compared first and fatally, so the dereferences of `left` and `c.message`
        // further down are reached only when both hold a value.
        ASSERT_EQ(left.has_value(), c.message.has_value()) << c.what;
        if (!left) continue;
        EXPECT_EQ(left->file, target->file) << c.what;
        EXPECT_EQ(left->message, *c.message) << c.what;
    }

    // The settings file lies outside the project and `.gemini` is a symlink to its folder. Its
    // text has a comment as well, yet the reason expected is the link, not the JSON syntax.
    Project linked;
    put(linked.outside / "settings.json", "// x\n" + servers + "}");
    std::filesystem::create_symlink(linked.outside, linked.root / ".gemini");
    auto through_link = check_left_file(AgentKind::Gemini, linked.root);
    ASSERT_TRUE(through_link.has_value());
    EXPECT_NE(through_link->message.find("it is reached through a link or lies outside the project"), std::string::npos);
}

TEST(LeftFile, ARefusedRetryKeepsTheUserToldWhatIsLeft) {
    // The last two fields are a reason and a remedy that get built into the sentence shown. The
    // reason carries an `(os error 30)` suffix that the expected sentence below no longer has.
    const IntegrationError refusal = IntegrationError::NotDisconnected{
        ".agents/hooks.json", "Antigravity", "could not be written (Read-only file system (os error 30))",
        "Make the file and its folder writable"};
    {
        // Without a left-file row the refusal is recorded as it is.
        Project p;
        AgentIssueRegistry issues;
        // The returned text is the plain `display()` of the error, and the row gets the kind
        // `DisconnectRefused`.
        EXPECT_EQ(issues.handle_disconnect_refusal("P", p.root, AgentKind::Antigravity, refusal), refusal.display());
        EXPECT_EQ(issues.get("P", AgentKind::Antigravity)->kind, AgentIssueKind::DisconnectRefused);
    }
    Project p;
    AgentIssueRegistry issues;
    // This row must exist before the refusal arrives, as it is what makes the outcome differ from
    // the block above. It names `.agents/mcp_config.json`, while the refusal names
    // `.agents/hooks.json`.
    issues.record_left_by_disconnect("P", AgentKind::Antigravity, ".agents/mcp_config.json", "earlier");
    logging::Capture capture;
    const std::string shown = issues.handle_disconnect_refusal("P", p.root, AgentKind::Antigravity, refusal);
    // Both files have to appear: the refused one with its reason and remedy, and the one from the
    // earlier row, which may still hold the token. Without the last sentence the user would lose
    // sight of it, since the row now names the other file.
    EXPECT_EQ(shown,
              "Kestrune disconnected Antigravity but left .agents/hooks.json as it is: it could not be written (Read-only "
              "file system). Make the file and its folder writable, then press Retry so Kestrune can check the files "
              "again. Until that Retry goes through, .agents/mcp_config.json may still hold the Kestrune address and "
              "access token.");
    EXPECT_EQ(issues.get("P", AgentKind::Antigravity)->file, ".agents/hooks.json");
    EXPECT_EQ(capture.find("the retry of a file a disconnect left was refused; the row keeps left_by_disconnect").size(), 1u);

    // An error that names no file to tell about keeps the row and its text.
    const std::string kept = issues.handle_disconnect_refusal("P", p.root, AgentKind::Antigravity,
                                                              IntegrationError::GitUnreadable{"bad"});
    // Equal to the text of the previous call and not to "earlier", so that first refusal did
    // replace the row's message.
    EXPECT_EQ(kept, shown);
    EXPECT_EQ(issues.get("P", AgentKind::Antigravity)->message, shown);
}

TEST(LeftFile, AnUninstalledAgentsFileIsCheckedForWhatStillBlocksIt) {
    // Again without the outer closing brace, which each block adds in its own way.
    const std::string servers = std::string(R"({"mcpServers":{)") + std::string(kManagedServer) + "}";
    {
        Project p;
        AgentIssueRegistry issues;
        // Completes the text to `{"mcpServers":{...},}`, valid but for the trailing comma.
        put(p.root / ".agents" / "mcp_config.json", servers + ",}");
        check_uninstalled_agent_files(issues, "P", p.root, AgentKind::Antigravity);
        auto issue = issues.get("P", AgentKind::Antigravity);
        ASSERT_TRUE(issue.has_value());
        EXPECT_EQ(issue->file, ".agents/mcp_config.json");
        // The message spells out the absolute path, whereas the issue's `file` is relative to the
        // project root.
        EXPECT_EQ(issue->message,
                  "could not use " + (p.root / ".agents" / "mcp_config.json").string() +
                      ": the file is not strict JSON (it has a trailing comma), so Kestrune left it untouched; fix it "
                      "and connect Antigravity again");
    }
    {
        Project p;
        AgentIssueRegistry issues;
        put(p.root / ".gemini" / "settings.json", servers + R"(,"hooks":{},"hooks":{}})");
        check_uninstalled_agent_files(issues, "P", p.root, AgentKind::Gemini);
        EXPECT_FALSE(issues.get("P", AgentKind::Gemini).has_value()) << "a repeated `hooks` does not block this";
        // Overwrites the file so that `mcpServers` occurs twice, once from `servers` and once as
        // an empty object. Unlike the repeated `hooks`, this key is where the server entry lives,
        // and repeating it is reported.
        put(p.root / ".gemini" / "settings.json", servers + R"(,"mcpServers":{}})");
        check_uninstalled_agent_files(issues, "P", p.root, AgentKind::Gemini);
        ASSERT_TRUE(issues.get("P", AgentKind::Gemini).has_value());
        EXPECT_NE(issues.get("P", AgentKind::Gemini)->message->find("more than one `mcpServers` key"), std::string::npos);
    }
    {
        // A refusal stays; a left file is cleared once it is fixed.
        Project p;
        AgentIssueRegistry issues;
        // No file is written in this project, so both checks find nothing that blocks. The two
        // rows then differ only by how they came about, which decides whether they survive.
        issues.record("P", {".x", AgentIssueKind::DisconnectRefused, AgentKind::Gemini, "refused"}, "x");
        issues.record_left_by_disconnect("P", AgentKind::Antigravity, ".agents/mcp_config.json", "left");
        check_uninstalled_agent_files(issues, "P", p.root, AgentKind::Gemini);
        check_uninstalled_agent_files(issues, "P", p.root, AgentKind::Antigravity);
        // Finding no problem on disk must not erase a refused disconnect, or the user would no
        // longer be told of it.
        EXPECT_EQ(issues.get("P", AgentKind::Gemini)->message, "refused");
        EXPECT_FALSE(issues.get("P", AgentKind::Antigravity).has_value());
    }
}

}  // namespace
}  // namespace kestrune::integrations
