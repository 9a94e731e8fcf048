#include "integrations/gitignore_entries.hpp"

#include <gtest/gtest.h>

#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

TEST(AddGitignoreEntry, AppendsUnderTheMarkerUnlessTheEntryIsThere) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: no .gitignore
        std::string after;
        GitignoreOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"no file yet", std::nullopt, "# kestrune-managed\n.mcp.json\n", GitignoreOutcome::Written},
        {"last line without a line break", "node_modules/", "node_modules/\n# kestrune-managed\n.mcp.json",
         GitignoreOutcome::Written},
        {"CRLF file gets CRLF lines", "dist/\r\n", "dist/\r\n# kestrune-managed\r\n.mcp.json\r\n",
         GitignoreOutcome::Written},
        {"CRLF last line without a line break", "dist/\r\nbuild/", "dist/\r\nbuild/\r\n# kestrune-managed\r\n.mcp.json",
         GitignoreOutcome::Written},
        {"the user's own line", "  .mcp.json  \r\n", "  .mcp.json  \r\n", GitignoreOutcome::Unchanged},
        {"already managed", "# kestrune-managed\n.mcp.json\n", "# kestrune-managed\n.mcp.json\n",
         GitignoreOutcome::Unchanged},
    };
    for (const Case& c : cases) {
        Project p;
        if (c.before) put(p.root / ".gitignore", *c.before);
        auto added = add_gitignore_entry(p.root, ".mcp.json");
        ASSERT_TRUE(added) << c.what << ": " << added.error().display();
        EXPECT_EQ(*added, c.outcome) << c.what;
        EXPECT_EQ(content_of(p.root / ".gitignore"), c.after) << c.what;
    }
}

TEST(RemoveGitignoreEntry, TakesOnlyTheMarkedPair) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        GitignoreOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"marked pair among the user's lines", "a\n# kestrune-managed\n.mcp.json\nb\n", "a\nb\n", GitignoreOutcome::Written},
        {"the user's unmarked line stays", "a\n.mcp.json\n", "a\n.mcp.json\n", GitignoreOutcome::Unchanged},
        {"a marker followed by another entry stays", "# kestrune-managed\n.cursor/mcp.json\n",
         "# kestrune-managed\n.cursor/mcp.json\n", GitignoreOutcome::Unchanged},
        {"CRLF file stays CRLF", "a\r\n# kestrune-managed\r\n.mcp.json\r\nb\r\n", "a\r\nb\r\n",
         GitignoreOutcome::Written},
        {"only the pair", "# kestrune-managed\n.mcp.json\n", "", GitignoreOutcome::Written},
    };
    for (const Case& c : cases) {
        Project p;
        put(p.root / ".gitignore", c.before);
        auto removed = remove_gitignore_entry(p.root, ".mcp.json", GitignoreRemoval::Any);
        ASSERT_TRUE(removed) << c.what;
        EXPECT_EQ(*removed, c.outcome) << c.what;
        EXPECT_EQ(content_of(p.root / ".gitignore"), c.after) << c.what;
        EXPECT_FALSE(gitignore_has_managed_entry(p.root, ".mcp.json")) << c.what;
    }
    Project none;
    EXPECT_EQ(remove_gitignore_entry(none.root, ".mcp.json").value(), GitignoreOutcome::Unchanged);

    // A pair no connect added (the team committed it) is not a disconnect's to take.
    Project committed;
    put(committed.root / ".gitignore", "# kestrune-managed\n.mcp.json\n");
    ASSERT_EQ(add_gitignore_entry(committed.root, ".mcp.json").value(), GitignoreOutcome::Unchanged);
    EXPECT_EQ(remove_gitignore_entry(committed.root, ".mcp.json").value(), GitignoreOutcome::Unchanged);
    EXPECT_EQ(content_of(committed.root / ".gitignore"), "# kestrune-managed\n.mcp.json\n");

    // Entries added and taken out again, in either order, give the developer's file back byte for byte.
    for (const std::string mine : {"node_modules/", "node_modules/\n", "a\r\nb\n", "dist/\r\nbuild/", "a\n\n\n", ""}) {
        for (const bool reversed : {false, true}) {
            Project p;
            put(p.root / ".gitignore", mine);
            ASSERT_TRUE(add_gitignore_entry(p.root, ".mcp.json"));
            ASSERT_TRUE(add_gitignore_entry(p.root, ".claude/settings.json"));
            ASSERT_TRUE(remove_gitignore_entry(p.root, reversed ? ".claude/settings.json" : ".mcp.json"));
            ASSERT_TRUE(remove_gitignore_entry(p.root, reversed ? ".mcp.json" : ".claude/settings.json"));
            EXPECT_EQ(content_of(p.root / ".gitignore"), mine) << reversed;
        }
    }
    EXPECT_FALSE(fs::exists(none.root / ".gitignore"));
}

TEST(EnsureHooksDirIgnored, ReplacesTheOlderSpelling) {
    Project p;
    put(p.root / ".gitignore", "x\n# kestrune-managed\n.kestrune\\hooks\\\n");
    EXPECT_EQ(ensure_hooks_dir_ignored(p.root).value(), GitignoreOutcome::Written);
    EXPECT_EQ(content_of(p.root / ".gitignore"), "x\n# kestrune-managed\n.kestrune/hooks/\n");
    EXPECT_TRUE(gitignore_has_managed_entry(p.root, ".kestrune/hooks/"));
    EXPECT_EQ(ensure_hooks_dir_ignored(p.root).value(), GitignoreOutcome::Unchanged);
}

TEST(GitignoreFailureCollector, GathersFailuresOnlyWhileOpenOnItsThread) {
    Project p;
    fs::create_symlink(p.outside / "ignore", p.root / ".gitignore");
    EXPECT_FALSE(add_gitignore_entry(p.root, "before-open"));
    {
        GitignoreFailureCollector outer;
        EXPECT_FALSE(add_gitignore_entry(p.root, ".mcp.json"));
        {
            GitignoreFailureCollector inner;
            EXPECT_FALSE(add_gitignore_entry(p.root, ".gemini/settings.json"));
            EXPECT_EQ(inner.take(), std::vector<std::string>{".gemini/settings.json"});
            EXPECT_TRUE(inner.take().empty());
        }
        EXPECT_FALSE(add_gitignore_entry(p.root, ".cursor/mcp.json"));
        EXPECT_EQ(outer.take(), (std::vector<std::string>{".mcp.json", ".cursor/mcp.json"}));
    }
    EXPECT_FALSE(fs::exists(p.outside / "ignore"));
}

// A marker whose line the developer took out (the connect put it back below) goes with the
// program's other lines, and the .gitignore it made keeps the developer's own line without the
// program's note of it, so nothing of the program's folder stays.
TEST(RemoveGitignoreEntry, AMarkerLeftWithoutItsLineGoesAndTheDevelopersLinesStayTheirs) {
    Project p;
    ASSERT_TRUE(add_gitignore_entry(p.root, ".mcp.json"));
    ASSERT_TRUE(add_gitignore_entry(p.root, ".claude/settings.json"));
    put(p.root / ".gitignore", "build/\n# kestrune-managed\n# kestrune-managed\n.claude/settings.json\n");
    ASSERT_TRUE(add_gitignore_entry(p.root, ".mcp.json"));
    ASSERT_TRUE(remove_gitignore_entry(p.root, ".mcp.json"));
    ASSERT_TRUE(remove_gitignore_entry(p.root, ".claude/settings.json"));
    EXPECT_EQ(content_of(p.root / ".gitignore"), "build/\n");
    EXPECT_FALSE(fs::exists(p.root / ".kestrune"));
}

// The note gone with the program's folder (`git clean -fdX`, `rm -rf .kestrune`): the marked pairs
// of an untracked .gitignore in a repository are the program's and go, the file it made with them;
// a tracked one is the team's and stays.
TEST(RemoveGitignoreEntry, WithoutTheNoteTheMarkedPairsOfAnUntrackedGitignoreGo) {
    for (const bool tracked : {false, true}) {
        SCOPED_TRACE(tracked ? "tracked" : "untracked");
        Project p;
        ASSERT_TRUE(add_gitignore_entry(p.root, ".mcp.json"));
        init_repository(p.root, tracked ? std::vector<std::string>{".gitignore"} : std::vector<std::string>{});
        fs::remove_all(p.root / ".kestrune");
        ASSERT_TRUE(remove_gitignore_entry(p.root, ".mcp.json"));
        EXPECT_EQ(fs::exists(p.root / ".gitignore"), tracked);
    }
}

// The same after a clean, with the team's .gitignore committed before the connect: the pair the
// connect added is not in git's copy, so it goes and the file is the team's again byte for byte.
TEST(RemoveGitignoreEntry, WithoutTheNoteAPairTheCommittedGitignoreLacksGoes) {
    for (const std::string before : {"build/\n", "build/\r\n# kestrune-managed\r\n.claude/settings.json\r\n"}) {
        SCOPED_TRACE(before);
        Project p;
        put(p.root / ".gitignore", before);
        init_repository(p.root, {".gitignore"});
        ASSERT_TRUE(add_gitignore_entry(p.root, ".mcp.json"));
        ASSERT_TRUE(add_gitignore_entry(p.root, ".claude/settings.json"));
        fs::remove_all(p.root / ".kestrune");
        ASSERT_TRUE(remove_gitignore_entry(p.root, ".mcp.json"));
        ASSERT_TRUE(remove_gitignore_entry(p.root, ".claude/settings.json"));
        EXPECT_EQ(content_of(p.root / ".gitignore"), before);
    }
}

// The developer deleted the .gitignore (one the program made, or their own it added to): its lines
// went with it, so the note of them goes too, and the program's folder with the note.
TEST(RemoveGitignoreEntry, AGitignoreTheDeveloperDeletedLeavesNoNoteOfItsLines) {
    for (const bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "the developer's" : "the program's");
        Project p;
        if (theirs) put(p.root / ".gitignore", "build/\n");
        ASSERT_TRUE(add_gitignore_entry(p.root, ".mcp.json"));
        ASSERT_TRUE(add_gitignore_entry(p.root, ".claude/settings.json"));
        fs::remove(p.root / ".gitignore");
        ASSERT_TRUE(remove_gitignore_entry(p.root, ".mcp.json"));
        ASSERT_TRUE(remove_gitignore_entry(p.root, ".claude/settings.json"));
        EXPECT_FALSE(fs::exists(p.root / ".gitignore"));
        EXPECT_FALSE(fs::exists(p.root / ".kestrune"));
    }
}

}  // namespace
}  // namespace kestrune::integrations
