// Writes made by renaming a file onto the path (`sed -i`, `perl -pi`, Python's `os.replace`, an
// editor's atomic save) while the change consumer is far behind, at the shipped git poll: the
// developer's change read only after the agent's command wrote the file again does not claim what
// that command left there, so the command's own change records it, and the developer's line it
// took away is named on the ticket's receipt.
#include "e2e/hook_road_fixture.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::e2e::hook_road {
namespace {

const std::vector<std::pair<std::string, std::string>> kRenameWriteFiles = {
    {"docs/api.rst", "API\n===\n\nThe app object.\n"},
    {"docs/cli.rst", "CLI\n===\n\nRun it.\n"},
    {"docs/notes.rst", "Notes\n=====\n\nSome.\n"},
    {"docs/tutorial.rst", "Tutorial\n========\n\nStart here.\n"},
    {"src/flask/ctx.py", "class Ctx:\n    pass\n"},
    {"docs/changes.rst", "Changes\n=======\n\nNone yet.\n"},
    {"docs/license.rst", "License\n=======\n\nBSD.\n"},
    {"src/flask/app.py", "class App:\n    pass\n"},
};

class RenameWritesE2eTest : public HookRoadE2eTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_on(kRenameWriteFiles));
    }
};

// The developer types a line (recorded), then types again while the consumer is behind, and the
// agent makes a call; a batch of more files than the change channel holds keeps the watcher's loop
// waiting for room; the agent's next command then deletes the developer's lines by writing the
// file under another name and renaming it onto the path. The consumer reads the developer's second
// change only then: the content is the command's, so the command's change is the file's latest,
// and the developer's recorded line is named as discarded, also beside the agent's own uncommitted
// Edit of the file, and also with no larger batch between (the consumer then waits for the
// command's batch to be folded), and also when the command is the agent's next call after the
// developer's lines (its PreToolUse hooks report that it began after them).
TEST_F(RenameWritesE2eTest, ADevelopersLineTheAgentsRenameWriteRemovesBehindABacklogIsNamedAsDiscarded) {
    const std::string discarded = "the developer's uncommitted change was discarded by this ticket's command";
    const std::string fills_the_channel =
        "mkdir -p scratch && for i in $(seq 1 " + std::to_string(services::monitor::kChangeChannelCapacity + 200) +
        "); do echo $RANDOM > scratch/n$i.txt; done";
    struct Scene {
        std::string path;
        std::string command;  // T1's, through Claude Code's shell: removes the lines typed by hand
        bool beside_own_edit;  // T1's Edit of another line of the file comes first
        // The developer's larger batch keeps the watcher's loop waiting for room; else the loop
        // collects the command's batch while the consumer asks.
        bool behind_full_channel = true;
        // Another call of the agent's comes between the developer's lines and the command; else the
        // command is the agent's next call, whose PreToolUse hooks report that it began after both.
        bool call_between = true;
    };
    const Scene scenes[] = {
        {"docs/api.rst", "sed -i '/by hand/d' docs/api.rst", false},
        {"docs/cli.rst", "perl -ni -e 'print unless /by hand/' docs/cli.rst", false},
        {"docs/notes.rst",
         "python3 -c \"import os; p = 'docs/notes.rst'; t = open(p).read().splitlines(True); "
         "open(p + '.new', 'w').write(''.join(l for l in t if 'by hand' not in l)); os.replace(p + '.new', p)\"",
         false},
        {"src/flask/ctx.py", "sed -i '/by hand/d' src/flask/ctx.py", true},
        {"docs/tutorial.rst", "sed -i '/by hand/d' docs/tutorial.rst", false, false},
        {"docs/changes.rst", "sed -i '/by hand/d' docs/changes.rst", false, true, false},
        {"docs/license.rst",
         "python3 -c \"import os; p = 'docs/license.rst'; t = open(p).read().splitlines(True); "
         "open(p + '.new', 'w').write(''.join(l for l in t if 'by hand' not in l)); os.replace(p + '.new', p)\"",
         false, true, false},
        {"src/flask/app.py", "sed -i '/by hand/d' src/flask/app.py", true, true, false},
    };
    start_session("s-t1", "T1", kClaude);
    int marker = 0;
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.command);
        const std::string where = "file_path = '" + scene.path + "' AND git_commit_hash IS NULL";
        std::string prior = testing::read_text(repo_.dir() / scene.path);
        if (scene.beside_own_edit) {
            prior += "# kept by T1\n";
            agent_edit("s-t1", scene.path, prior);
            ASSERT_TRUE(wait_count(where, 1));
        }
        const std::size_t before = count(where);
        repo_.write(scene.path, "# first line by hand\n" + prior);
        ASSERT_TRUE(wait_count(where, before + 1)) << joined_lines(credits(scene.path));
        hold("queued");
        repo_.write(scene.path, "# first line by hand\n# second line by hand\n" + prior);
        ASSERT_TRUE(wait_held("queued"));
        // A call of the agent's after the developer's lines: its next command started after both.
        if (scene.call_between) agent_command("s-t1", "ls >/dev/null", kClaude);
        if (scene.behind_full_channel) run_command(fills_the_channel);
        agent_call("s-t1", scene.command, kClaude);
        ASSERT_EQ(testing::read_text(repo_.dir() / scene.path), prior);
        release("queued");
        ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("marker-" + std::to_string(++marker) + ".txt"));
        const auto stored = credits(scene.path);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back(), "agent_shell|s-t1|T1") << joined_lines(stored);
    }
    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    std::vector<std::string> paths;
    for (const auto& scene : scenes) paths.push_back(scene.path);
    std::sort(paths.begin(), paths.end());
    json named = fact_evidence(receipt, discarded);
    if (named.is_array()) std::sort(named.begin(), named.end());
    EXPECT_EQ(named, json(paths)) << receipt.dump() << "\n"
                                  << joined_lines(rows("SELECT rowid, file_path, change_type, provenance_class, session_id, "
                                                       "blob_oid FROM change_event WHERE file_path NOT LIKE 'scratch/%' "
                                                       "ORDER BY rowid"));
}

}  // namespace
}  // namespace kestrune::e2e::hook_road
