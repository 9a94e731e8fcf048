/*
 * Pins the wording of integration errors and the way low-level failures turn into refusals. The
 * first tests compare whole texts made from hand-built errors; later ones use a Project on disk,
 * where a file is snapshotted, changed, and then put back by restore_after_failed_disconnect, or
 * the original error is returned. The snapshot has to come before the change it is meant to undo.
 * Texts that carry an errno are built with os_text, so they follow the platform's wording.
 */
#include "integrations/integration_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/project_files.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

// Takes the wording from strerror at run time because it differs between platforms; on Linux
// EACCES gives "Permission denied (os error 13)".
std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

TEST(IntegrationError, DisplayTextsAreFixed) {
    using E = IntegrationError;
    // Whole sentences are compared, so a change of wording must be made here too. An error made
    // with raised shows its own message without an error number ("no parent"), while one made from
    // an errno ends in the number.
    const std::vector<std::pair<IntegrationError, std::string>> cases = {
        {E::PermissionDenied{"/p/.mcp.json", OsError::from_errno(EACCES)},
         "permission denied writing to /p/.mcp.json: " + os_text(EACCES)},
        {E::Io{"/p/x", OsError::raised(IoKind::InvalidInput, "no parent")}, "could not use /p/x: no parent"},
        {E::Serialize{"mcpServers must be an object"}, "mcpServers must be an object"},
        {E::NoProjectDir{AgentKind::ClaudeCode}, "agent ClaudeCode requires a project directory"},
        {E::TokenFileTracked{".mcp.json", "Claude Code"},
         ".mcp.json is tracked by git, so Kestrune will not write an access token into it. Untrack it (git rm "
         "--cached .mcp.json) and connect Claude Code again."},
        {E::TrackedTokenPresent{".gemini/settings.json", "Gemini CLI"},
         ".gemini/settings.json already contains a Kestrune access token and is tracked by git. Untrack it (git rm "
         "--cached .gemini/settings.json), then disconnect and reconnect Gemini CLI."},
        {E::NotRepositoryRoot{".github/hooks/kestrune.json", "GitHub Copilot", "apps/web"},
         "GitHub Copilot loads hooks from the root of the git repository, and this project is the folder apps/web "
         "inside one. Nothing was written. Open the repository root as a Kestrune project and connect GitHub "
         "Copilot there."},
        {E::LeftUntouched{".agents/hooks.json", "Antigravity", "the file is not strict JSON (it has comments)"},
         ".agents/hooks.json was left untouched: the file is not strict JSON (it has comments). Fix it and connect "
         "Antigravity again; until then Antigravity's recorders are not installed."},
        {E::NotDisconnected{".mcp.json", "Claude Code", "could not be written (x)", "Make it writable"},
         "Claude Code was not disconnected and nothing was changed: .mcp.json could not be written (x), so Kestrune "
         "will not edit or delete it. Make it writable, then disconnect Claude Code again. Until then Claude Code "
         "stays connected and its recorders stay in .claude/settings.json."},
        {E::GitUnreadable{"bad index"}, "could not read the git repository: bad index"},
        {E::UnsafePath{AgentFileError::outside("/x/y", "/p")}, "refusing unsafe path: /x/y is outside /p"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(IntegrationError, RecordersFileFollowsTheFileAndAgent) {
    // .mcp.json serves two agents, so there the agent's name decides, and it is compared exactly:
    // "claude code" in lower case gets the same answer as GitHub Copilot. The words "that file"
    // come back when the file named is the one holding the recorders, as with
    // .gemini/settings.json, and also when the agent's name is unknown.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {".mcp.json", "Claude Code", ".claude/settings.json"},
        {".mcp.json", "GitHub Copilot", ".github/hooks/kestrune.json"},
        {".mcp.json", "claude code", ".github/hooks/kestrune.json"},
        {".cursor/mcp.json", "Cursor", ".cursor/hooks.json"},
        {".codex/config.toml", "Codex", ".codex/hooks.json"},
        {".agents/mcp_config.json", "Antigravity", ".agents/hooks.json"},
        {".opencode/opencode.json", "OpenCode", ".opencode/plugins/kestrune.ts"},
        {".gemini/settings.json", "Gemini CLI", "that file"},
        {".claude/settings.json", "Claude Code", "that file"},
        // A file that holds no recorders names the agent's hooks file.
        {".gitignore", "Cursor", ".cursor/hooks.json"},
        {".kestrune/agent-files.json", "Gemini CLI", ".gemini/settings.json"},
        {".github/copilot-instructions.md", "GitHub Copilot", ".github/hooks/kestrune.json"},
        {".gitignore", "an agent of another version", "that file"},
    };
    for (const auto& [file, agent, recorders] : cases) EXPECT_EQ(recorders_file_of(file, agent), recorders) << file;
}

TEST(IntegrationError, IoTextsAndFileErrors) {
    EXPECT_EQ(io_error_text(OsError::from_errno(ENOSPC)), os_text(ENOSPC));
    // io_error_text uses the fixed words of the kind and drops the message given to raised, so
    // "own words" does not appear.
    EXPECT_EQ(io_error_text(OsError::raised(IoKind::InvalidData, "own words")), "invalid data");
    EXPECT_EQ(io_error_text(OsError::raised(IoKind::NotFound)), "entity not found");
    // With no message given, display falls back on the words of the kind.
    EXPECT_EQ(OsError::raised(IoKind::PermissionDenied).display(), "permission denied");

    EXPECT_EQ(AgentFileError::symlink("/p/.gemini").display(), "refusing to follow symlink at /p/.gemini");
    // A refused link becomes PermissionDenied but keeps its own text, so a caller that handles
    // just OsError still shows the path. A wrapped system error, as in the ENOENT check below,
    // passes through with its code.
    const OsError link = agent_file_error_to_io(AgentFileError::symlink("/p/.gemini"));
    EXPECT_EQ(link.kind, IoKind::PermissionDenied);
    EXPECT_EQ(link.display(), "refusing to follow symlink at /p/.gemini");
    EXPECT_EQ(agent_file_error_to_io(AgentFileError::io_error(OsError::from_errno(ENOENT))).code, ENOENT);
}

TEST(AgentKind, WireIdsParseExactly) {
    EXPECT_EQ(parse_agent_kind("gemini").value(), AgentKind::Gemini);
    EXPECT_EQ(agent_display_name(*parse_agent_kind("copilot")), "GitHub Copilot");
    // Ids are matched whole and by case: neither the capitalised form nor the short "claude" is
    // accepted, and the error repeats the id as it was given.
    EXPECT_EQ(parse_agent_kind("Claude-Code").error().to_string(), "unknown agent id: Claude-Code");
    EXPECT_EQ(parse_agent_kind("claude").error().to_string(), "unknown agent id: claude");
    EXPECT_EQ(parse_agent_kind("claude").error().kind(), AppError::Kind::Invalid);
}

TEST(AgentFileIssues, StrictnessAndWriteFailures) {
    EXPECT_EQ(not_strict_json_issue(StrictJsonError{"comments"}, "/p/.agents/hooks.json", "Antigravity").display(),
              "could not use /p/.agents/hooks.json: the file is not strict JSON (it has comments), so Kestrune left it "
              "untouched; fix it and connect Antigravity again");

    const std::string remedy =
        "Make the file and its folder writable (clear the read-only flag, close the program that has the file open)";
    // A failed write is turned into a NotDisconnected refusal. A permission error gets the longer
    // problem text, which names the likely causes and ends with the system's own words.
    auto denied = write_failure_issue(IntegrationError::PermissionDenied{"/p/.codex/hooks.json", OsError::from_errno(EACCES)},
                                      ".codex/hooks.json", "Codex");
    ASSERT_TRUE(denied);
    // get answers with a pointer that is null when the error is of another type, so it is asserted
    // before its fields are read.
    const auto* refusal = denied->get<IntegrationError::NotDisconnected>();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->problem, "or its folder is read-only, open in another program, or closed to Kestrune by its "
                                "permissions (" + os_text(EACCES) + ")");
    EXPECT_EQ(refusal->remedy, remedy);

    // A full disk gives the same type of refusal with the short problem text, since read-only
    // folders and permissions have nothing to do with it.
    auto full = write_failure_issue(IntegrationError::Io{"/p/x", OsError::from_errno(ENOSPC)}, ".codex/hooks.json", "Codex");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->get<IntegrationError::NotDisconnected>()->problem, "could not be written (" + os_text(ENOSPC) + ")");
    // Serialize is not a write failure, so there is no refusal to build and the result is empty.
    EXPECT_FALSE(write_failure_issue(IntegrationError::Serialize{"x"}, "f", "a"));
}

TEST(AgentFileIssues, FileProblemTexts) {
    Project p;
    // This folder really exists, and that decides its case: the answer is about a directory
    // although the error passed in is Serialize{"x"}. AGENTS.md is not created, so the other texts
    // follow from the error alone.
    fs::create_directories(p.root / "folder");
    const fs::path file = p.root / "AGENTS.md";
    const std::vector<std::pair<std::pair<fs::path, IntegrationError>, std::string>> cases = {
        {{p.root / "folder", IntegrationError::Serialize{"x"}}, "it is a directory, not a file"},
        {{file, IntegrationError::Io{file, OsError::raised(IoKind::InvalidData)}},
         "it is not UTF-8 text (a file saved as UTF-16, as Windows PowerShell does, is not)"},
        {{file, IntegrationError::PermissionDenied{file, OsError::from_errno(EACCES)}},
         "it could not be read or written (" + os_text(EACCES) + ")"},
        {{file, IntegrationError::UnsafePath{AgentFileError::symlink(file)}},
         "it is a link or leads outside the project, which Kestrune does not follow"},
        {{file, IntegrationError::GitUnreadable{"locked"}}, "could not read the git repository: locked"},
    };
    for (const auto& [input, text] : cases) EXPECT_EQ(file_problem_text(input.first, input.second), text);
}

TEST(AgentFileIssues, FailedDisconnectPutsTheEarlierFileBack) {
    Project p;
    put(p.root / ".mcp.json", "{\"before\": true}");
    const AgentFileSnapshot snapshot = snapshot_agent_file(p.root, p.root / ".mcp.json");
    ASSERT_EQ(snapshot.text, "{\"before\": true}");
    // Plays the part of a config edit made before a later step of the disconnect failed.
    put(p.root / ".mcp.json", "{\"changed\": true}");

    const IntegrationError failed = IntegrationError::Io{p.root / ".claude/settings.json", OsError::from_errno(EIO)};
    // The write that failed is on .claude/settings.json, not on the file being restored. Once
    // .mcp.json holds its earlier text again, the Io error may become NotDisconnected, whose
    // message says that nothing was changed.
    const IntegrationError answer =
        restore_after_failed_disconnect(snapshot, true, ".claude/settings.json", "Claude Code", failed);
    EXPECT_EQ(content_of(p.root / ".mcp.json"), "{\"before\": true}");
    ASSERT_TRUE(answer.get<IntegrationError::NotDisconnected>());
    EXPECT_EQ(answer.get<IntegrationError::NotDisconnected>()->problem, "could not be written (" + os_text(EIO) + ")");

    // Other errors are handed back as they are.
    EXPECT_TRUE(restore_after_failed_disconnect(snapshot, false, "f", "a", IntegrationError::Serialize{"s"})
                    .get<IntegrationError::Serialize>());
}

TEST(AgentFileIssues, RestoreThatFailsReturnsTheErrorAndLogsIt) {
    Project p;
    put(p.root / ".mcp.json", "{\"before\": true}");
    const AgentFileSnapshot snapshot = snapshot_agent_file(p.root, ".mcp.json");
    fs::remove(p.root / ".mcp.json");
    // The file is now a link to a path outside the project, so the restore must fail. Had it
    // followed the link, it would have created x there, which the last check of this test rules
    // out.
    fs::create_symlink(p.outside / "x", p.root / ".mcp.json");

    // The capture has to exist before the call, or the record it looks for would be missed.
    logging::Capture capture;
    const IntegrationError failed = IntegrationError::Io{p.root / ".claude/settings.json", OsError::from_errno(EIO)};
    const IntegrationError answer =
        restore_after_failed_disconnect(snapshot, true, ".claude/settings.json", "Claude Code", failed);
    // The error stays Io and does not become NotDisconnected, because the text of that refusal
    // says nothing was changed, and here the config was not put back.
    EXPECT_TRUE(answer.get<IntegrationError::Io>());
    const auto records = capture.find("disconnect: the recorders were not removed and the config could not be put back");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Error);
    EXPECT_EQ(records[0].target, "kestrune_lib::integrations::core::disconnect");
    EXPECT_TRUE(logging::find_field(records[0], "restore"));
    EXPECT_FALSE(fs::exists(p.outside / "x"));
}

TEST(AgentFileIssues, SnapshotsHoldNoTextForWhatCannotBePutBack) {
    Project p;
    // The length is passed explicitly because the text holds NUL bytes, at the first of which a
    // plain C string would end. The byte FF does not occur in UTF-8, so the file cannot be read as
    // text.
    put(p.root / "utf16.md", std::string("\xFF\xFE#\0 \0", 6));
    fs::create_symlink(p.outside / "x", p.root / "link.json");
    // An empty text covers four different reasons: no such file, not UTF-8, a link, and a path
    // outside the project.
    EXPECT_FALSE(snapshot_agent_file(p.root, "missing.json").text);
    EXPECT_FALSE(snapshot_agent_file(p.root, "utf16.md").text);
    EXPECT_FALSE(snapshot_agent_file(p.root, "link.json").text);
    EXPECT_FALSE(snapshot_agent_file(p.root, p.outside / "x").text);
}

}  // namespace
}  // namespace kestrune::integrations
