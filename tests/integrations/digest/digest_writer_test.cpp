// Digest rebuilds: which agents' files get the digest, what is refreshed first, where a project's
// folder is found, and what is logged when nothing is installed.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "integrations/digest/digest_writer.hpp"
#include "integrations/digest/project_digest.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/file_probes.hpp"
#include "logging/log.hpp"
#include "services/monitor/project_root.hpp"
#include "support/main_db.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::digest;
using integrations::hook_envelope_path;
using integrations::recorder::render_envelope;

// Runs digest writes and rebuilds against a migrated database and temporary folders, then checks
// the files on disk and the captured log records. A test gives its project a row, puts files where
// an installed agent would have them, and calls either write_session_digest with a folder or a
// rebuild function that looks the folder up itself. Expected envelopes are rendered through the
// same recorder functions and the same database, so the checks are about which files change and
// when, not about the digest's wording. Inodes show whether a file was replaced, and log levels
// show whether a notice was a first one.
constexpr std::string_view kNotWritten = "session digest not written: no agent hook envelope installed under root";

class DigestWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // Project ids are unique per test: the once-per-run notices are process-wide.
        id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The id is bound once and used twice, so the test NothingInstalledIsWarnedOncePerRun gets
        // a project named "Name NothingInstalledIsWarnedOncePerRun".
        ASSERT_TRUE(connection.execute("INSERT INTO project (id, name, goal_statement) VALUES (?1, 'Name ' || ?1, 'g')", id));
    }

    std::filesystem::path at(const std::filesystem::path& folder, std::string_view agent, std::string_view event) {
        return hook_envelope_path(folder, agent, event);
    }
    // Creates the hooks folder first because an ofstream does not make missing directories. The
    // stream is a temporary, so the text is flushed and closed before the code under test reads
    // the file.
    void put(const std::filesystem::path& folder, std::string_view agent, std::string_view event, std::string_view text) {
        std::filesystem::create_directories(folder / ".kestrune" / "hooks");
        std::ofstream(at(folder, agent, event)) << text;
    }
    // Builds from the rows as they are at the moment of the call, so call it after the last change
    // to the project. The project row has to exist.
    std::string digest_envelope() { return render_envelope(integrations::recorder::session_start_envelope(*build_project_digest(connection, id))); }

    TempFolder folder{"digest-writer"};
    // Opened on a file inside the folder declared above, so the order of these two members
    // matters: the folder must be there first, and the connection is destroyed before it.
    db::Connection connection = migrated_main_db(folder / "kestrune.db");
    // Kept apart from the database's folder, so what appears under it comes from put or from the
    // code under test.
    TempFolder root{"digest-root"};
    std::string id;
};

TEST_F(DigestWriter, ClaudeCodeEnvelopesAreWrittenOnlyWhenTheirTextChanges) {
    const std::string governance = render_envelope(integrations::recorder::governance_prompt_envelope("claude"));
    // For Claude Code the prompt envelope alone marks the agent as installed. There is no
    // session_start file yet, so finding one after the write shows that it was created.
    put(root.path(), "claude", "user_prompt_submit", "an older reminder");
    logging::Capture capture;
    write_session_digest(connection, root.path(), id, true);
    EXPECT_EQ(slurp(at(root.path(), "claude", "user_prompt_submit")), governance);
    EXPECT_EQ(slurp(at(root.path(), "claude", "session_start")), digest_envelope());
    EXPECT_TRUE(slurp(at(root.path(), "claude", "session_start")).find("Ground Truth") != std::string::npos);
    // Comparing text could not tell a skipped write from a rewrite with equal bytes. An unchanged
    // inode shows that the file was not swapped for a new one.
    const ino_t first = inode_of(at(root.path(), "claude", "session_start"));
    const ino_t prompt = inode_of(at(root.path(), "claude", "user_prompt_submit"));
    write_session_digest(connection, root.path(), id, true);
    EXPECT_EQ(inode_of(at(root.path(), "claude", "session_start")), first) << "the same digest is not written again";
    EXPECT_EQ(inode_of(at(root.path(), "claude", "user_prompt_submit")), prompt);
    for (std::string_view agent : {"codex", "gemini", "copilot", "antigravity"}) {
        EXPECT_FALSE(std::filesystem::exists(at(root.path(), agent, "session_start"))) << agent;
        EXPECT_FALSE(std::filesystem::exists(at(root.path(), agent, "user_prompt_submit"))) << agent;
    }
    EXPECT_TRUE(capture.find(kNotWritten).empty());
}

TEST_F(DigestWriter, OtherAgentsGetTheDigestOnlyWhereTheirFilesExist) {
    put(root.path(), "gemini", "user_prompt_submit", "{}");
    put(root.path(), "copilot", "session_start", "{}");
    put(root.path(), "antigravity", "session_start", "{}");
    std::filesystem::create_directories(root / ".kestrune" / "hooks");
    // OpenCode is recognised by its instructions file rather than by an envelope, and here that
    // file still holds the connect-time text.
    std::ofstream(opencode_instructions_path(root.path())) << initial_context_text();
    logging::Capture capture;
    write_session_digest(connection, root.path(), id, true);

    const std::string digest = *build_project_digest(connection, id);
    // Unlike Claude Code, Gemini gets no session_start from having a prompt envelope: its existing
    // prompt is refreshed and nothing is added beside it.
    EXPECT_FALSE(std::filesystem::exists(at(root.path(), "gemini", "session_start")));
    EXPECT_EQ(slurp(at(root.path(), "gemini", "user_prompt_submit")),
              render_envelope(integrations::recorder::governance_prompt_envelope("gemini")));
    // The agents receive one digest in different wrappings, so each expectation uses that agent's
    // own envelope function.
    EXPECT_EQ(slurp(at(root.path(), "copilot", "session_start")),
              render_envelope(integrations::recorder::additional_context_envelope(digest)));
    EXPECT_EQ(slurp(at(root.path(), "antigravity", "session_start")),
              render_envelope(integrations::recorder::inject_steps_envelope(digest)));
    EXPECT_EQ(slurp(opencode_instructions_path(root.path())), compose_opencode_instructions(digest));
    // No prompt envelope was put in place for OpenCode, so its instructions file was enough for
    // the writer to create one.
    EXPECT_EQ(slurp(at(root.path(), "opencode", "user_prompt_submit")),
              render_envelope(integrations::recorder::prompt_envelope()));
    EXPECT_FALSE(std::filesystem::exists(at(root.path(), "claude", "session_start")));
    EXPECT_TRUE(capture.find(kNotWritten).empty());

    const ino_t copilot = inode_of(at(root.path(), "copilot", "session_start"));
    write_session_digest(connection, root.path(), id, true);
    EXPECT_EQ(inode_of(at(root.path(), "copilot", "session_start")), copilot);
}

// Both writes log the message; what changes is the level, Warn for the first and Debug for the
// repeat. The memory of earlier notices outlives a test, which is why the first record depends on
// the project id being new.
TEST_F(DigestWriter, NothingInstalledIsWarnedOncePerRun) {
    logging::Capture capture;
    write_session_digest(connection, root.path(), id, true);
    write_session_digest(connection, root.path(), id, true);
    const auto records = capture.find(kNotWritten);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, logging::Level::Warn);
    EXPECT_EQ(records[1].level, logging::Level::Debug);
    // A folder without agents is left untouched, without even an empty hooks directory.
    EXPECT_FALSE(std::filesystem::exists(root / ".kestrune"));
}

TEST_F(DigestWriter, AFailedBuildKeepsTheEnvelopesButStillRefreshesPrompts) {
    put(root.path(), "claude", "user_prompt_submit", "an older reminder");
    put(root.path(), "claude", "session_start", "last digest");
    logging::Capture capture;
    // The unknown id makes the build fail. The prompt text does not depend on the digest, so it is
    // still brought up to date while the last good session_start stays.
    write_session_digest(connection, root.path(), "no-such-project", true);
    EXPECT_EQ(slurp(at(root.path(), "claude", "session_start")), "last digest");
    EXPECT_EQ(slurp(at(root.path(), "claude", "user_prompt_submit")),
              render_envelope(integrations::recorder::governance_prompt_envelope("claude")));
    ASSERT_EQ(capture.find("session digest build failed; leaving existing envelope in place").size(), 1u);
}

// Walks up the lookup order one source at a time: the fallback folder, then the remembered folder,
// then the repo_connection row. Earlier sources stay in place, so each step also proves that the
// new one wins.
TEST_F(DigestWriter, RebuildsFindTheProjectsFolder) {
    TempFolder remembered("digest-remembered");
    TempFolder fallback("digest-fallback");
    put(root.path(), "codex", "user_prompt_submit", "{}");
    put(remembered.path(), "codex", "user_prompt_submit", "{}");

    // No folder known: the fallback folder, with its warning once.
    logging::Capture capture;
    rebuild_session_digest(connection, fallback.path(), id);
    rebuild_session_digest(connection, fallback.path(), id);
    const auto fallbacks = capture.find("session digest: project has no repo_connection; rebuilding at the fallback dir");
    ASSERT_EQ(fallbacks.size(), 2u);
    EXPECT_EQ(fallbacks[0].level, logging::Level::Warn);
    EXPECT_EQ(fallbacks[1].level, logging::Level::Debug);
    EXPECT_EQ(capture.find(kNotWritten).size(), 2u);
    // The fallback folder has no agent files either, but that notice is Debug from the first time
    // on, since the missing folder has already been warned about.
    for (const auto& record : capture.find(kNotWritten)) EXPECT_EQ(record.level, logging::Level::Debug);

    services::monitor::remember_project_root(id, remembered.path());
    rebuild_session_digest(connection, fallback.path(), id);
    EXPECT_EQ(slurp(at(remembered.path(), "codex", "session_start")), digest_envelope());

    // The remembered folder is still known at this point, so a digest under root shows that the
    // database row takes precedence.
    ASSERT_TRUE(connection.execute("INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)", id, root.path().string()));
    rebuild_session_digest(connection, fallback.path(), id);
    EXPECT_EQ(slurp(at(root.path(), "codex", "session_start")), digest_envelope());
}

TEST_F(DigestWriter, ARelatedProjectsChangeRebuildsTheProjectsThatListIt) {
    TempFolder fallback("digest-fallback");
    const std::string other = id + "-related";
    ASSERT_TRUE(connection.execute("INSERT INTO project (id, name, goal_statement) VALUES (?1, 'Renamed', 'g')", other));
    // The relation runs from id to other. The rebuild is asked for other and must reach id, the
    // project whose digest names it.
    ASSERT_TRUE(connection.execute(
        "INSERT INTO related_project (project_id, related_project_id, created_at) VALUES (?1, ?2, '2026-01-01')", id, other));
    ASSERT_TRUE(connection.execute("INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)", id, root.path().string()));
    put(root.path(), "claude", "user_prompt_submit", "{}");
    rebuild_related_project_digests(connection, fallback.path(), other);
    const std::string envelope = slurp(at(root.path(), "claude", "session_start"));
    // The related project has no repo_connection row, hence the unknown path. The escaped bytes
    // are a UTF-8 em dash.
    EXPECT_NE(envelope.find("- Renamed \xE2\x80\x94 repo path unknown on this machine"), std::string::npos) << envelope;
}

// A notice is first for each pair of kind and project, so changing either half starts afresh. The
// record lasts for the whole process, so these keys must not be used by another test.
TEST(FirstNotice, OncePerKindAndProject) {
    EXPECT_TRUE(is_first_notice("kind-a", "first-notice-p"));
    EXPECT_FALSE(is_first_notice("kind-a", "first-notice-p"));
    EXPECT_TRUE(is_first_notice("kind-b", "first-notice-p"));
    EXPECT_TRUE(is_first_notice("kind-a", "first-notice-q"));
}

}  // namespace
}  // namespace kestrune::testing
