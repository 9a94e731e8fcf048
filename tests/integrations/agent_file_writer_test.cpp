/*
 * Runs the reading, writing, backing up and removing of agents' files on real files in a temporary
 * project, with a second folder beside it that must stay untouched. The path check is tested alone
 * first, then through the reads, writes and removals that report its refusals. Token writes add
 * steps with a fixed order: the git index is consulted, then .gitignore gets its entry, and only
 * then is the token written. Two kinds of state outlast a single call, the view that remembers
 * reads and the mode used to resolve paths, so the tests scope the one and reset the other.
 */
#include "integrations/agent_file_writer.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/project_files.hpp"
#include "platform/confined_fs.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

TEST(EnsureInsideRoot, RefusesEscapesAndLinksAcceptsPathsNotMadeYet) {
    Project p;
    fs::create_directories(p.root / "docs");
    fs::create_directory_symlink(p.root / "docs", p.root / "shortcut");  // points inside: still a link
    fs::create_symlink(p.outside, p.root / "away");

    struct Case {
        const char* what;
        fs::path path;
        // No value means that the path must be accepted.
        std::optional<AgentFileError::Kind> refusal;
        fs::path at;  // where the link stands, for link refusals
    };
    // The first case ends inside the root and is refused all the same, because the parent step
    // itself is what counts. The sibling case needs a comparison by path component: as plain text,
    // "project-other" starts with "project" and would pass. Paths whose folders do not exist yet
    // must be accepted, since writes create them.
    const std::vector<Case> cases = {
        {"a parent step that comes back inside", p.root / "docs/../docs/a.md", AgentFileError::Kind::Outside, {}},
        {"a relative parent step", "../outside/x", AgentFileError::Kind::Outside, {}},
        {"another folder", p.outside / "x", AgentFileError::Kind::Outside, {}},
        {"a sibling sharing the root's prefix", p.temp / "project-other/x", AgentFileError::Kind::Outside, {}},
        {"a link to a folder of the same project", p.root / "shortcut/a.md", AgentFileError::Kind::Symlink, p.root / "shortcut"},
        {"a link to the outside", p.root / "away", AgentFileError::Kind::Symlink, p.root / "away"},
        {"folders not made yet", p.root / "new/deeper/file.json", std::nullopt, {}},
        {"a relative path below the root", ".gemini/settings.json", std::nullopt, {}},
        {"the root itself", p.root, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto checked = ensure_inside_root(p.root, c.path);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error().display();
            continue;
        }
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().kind, *c.refusal) << c.what << ": " << checked.error().display();
        if (!c.at.empty()) {
            EXPECT_EQ(checked.error().path, c.at) << c.what;
        }
    }

    // A lexical escape is refused before anything on disk is looked at.
    auto lexical = ensure_inside_root(p.temp / "no-such-root", p.temp / "no-such-root/../x");
    ASSERT_FALSE(lexical);
    EXPECT_EQ(lexical.error().kind, AgentFileError::Kind::Outside);
}

// A project's folder is stored as a canonical path: a link on its way now means the folder was
// swapped (or moved under one) since, and nothing is read or written through it.
TEST(EnsureInsideRoot, ARootNowReachedThroughALinkIsRefused) {
    Project p;
    put(p.outside / ".gemini/settings.json", "{\"theirs\": true}");
    fs::create_directory_symlink(p.outside, p.temp / "swapped");
    // This link leads back to the temp folder, so parent-link/project is the real project reached
    // through a link one level above its root.
    fs::create_directory_symlink(p.temp.path(), p.temp / "parent-link");

    const fs::path swapped = p.temp / "swapped";
    auto checked = ensure_inside_root(swapped, swapped / ".gemini/settings.json");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, AgentFileError::Kind::Symlink);
    EXPECT_EQ(checked.error().path, swapped);
    // A read reports the refusal as an AgentFileError, whereas a write wraps the same refusal as
    // an UnsafePath.
    EXPECT_EQ(read_file_inside_root(swapped, ".gemini/settings.json").error().kind, AgentFileError::Kind::Symlink);
    auto written = write_file_atomic(swapped, ".gemini/settings.json", "{}");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().get<IntegrationError::UnsafePath>()) << written.error().display();
    EXPECT_EQ(content_of(p.outside / ".gemini/settings.json"), "{\"theirs\": true}");

    auto higher = write_file_atomic(p.temp / "parent-link/project", ".mcp.json", "{}");
    ASSERT_FALSE(higher);
    // The message names the link itself, not the root or the file below it, so the developer can
    // see which entry to look at.
    EXPECT_EQ(higher.error().display(),
              fmt::format("refusing unsafe path: refusing to follow symlink at {}", (p.temp / "parent-link").string()));
    // Had the link been followed, the file would have landed here, in the real project.
    EXPECT_FALSE(fs::exists(p.root / ".mcp.json"));
}

TEST(ReadFileInsideRoot, AbsentFileIsNoneAndAFolderIsNotARegularFile) {
    Project p;
    fs::create_directories(p.root / ".claude");
    // Absence is a successful read without a value, whether the file alone is missing or, as in
    // the next check, its folder too. Callers can therefore tell "not there" from "could not be
    // read".
    EXPECT_EQ(read_file_inside_root(p.root, ".claude/settings.json").value(), std::nullopt);
    EXPECT_EQ(read_file_inside_root(p.root, "missing/settings.json").value(), std::nullopt);
    auto folder = read_file_inside_root(p.root, ".claude");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().display(), "not a regular file");
    EXPECT_EQ(folder.error().io.kind, IoKind::InvalidInput);
}

// Agents' files are read up to a limit: a file at the limit is read whole, one byte more is refused
// with the limit named, and a fifo is refused without waiting for a writer.
TEST(ReadFileInsideRoot, AFileOverTheLimitOrAFifoIsRefusedWithItsReason) {
    Project p;
    fs::create_directories(p.root / ".codex");
    std::ofstream(p.root / ".codex/at-limit.toml", std::ios::binary) << std::string(kMaxAgentFileBytes, '#');
    std::ofstream(p.root / ".codex/config.toml", std::ios::binary) << std::string(kMaxAgentFileBytes + 1, '#');
    // No process opens the fifo for writing, so a plain blocking open in the read below would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo((p.root / ".mcp.json").c_str(), 0644), 0);

    auto at_limit = read_file_inside_root(p.root, ".codex/at-limit.toml");
    // Two layers are checked: the read succeeded, and it found a file.
    ASSERT_TRUE(at_limit && *at_limit);
    EXPECT_EQ((*at_limit)->size(), kMaxAgentFileBytes);

    struct Case {
        const char* file;
        IoKind kind;
        std::string display;
    };
    const Case cases[] = {
        {".codex/config.toml", IoKind::TooLarge,
         (p.root / ".codex/config.toml").string() +
             " is larger than the 4194304 bytes (4 MiB) Kestrune reads of an agent's file"},
        {".mcp.json", IoKind::NotRegularFile, (p.root / ".mcp.json").string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto refused = read_file_inside_root(p.root, c.file);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().io.kind, c.kind);
        EXPECT_EQ(refused.error().display(), c.display);
    }
}

// A road's view reads a file once; whatever the program writes meanwhile, on this thread or
// another, and whichever way the write ends, is read at the next look, so that a check never judges
// the program's own old bytes and a read-modify-write that lost a race reads the other writer's.
TEST(ReadOnce, KeepsWhatItReadUntilTheProgramWritesAndNoLongerThanItIsOpen) {
    Project p;
    const fs::path file = p.root / ".claude/settings.json";
    // Writes through a plain stream, as an agent would, so the open view is not told that the file
    // changed.
    const auto write_outside_the_program = [&](const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    // The marker text keeps a missing file apart from an empty one.
    const auto read = [&] { return read_file_inside_root(p.root, file).value().value_or("<missing>"); };
    fs::create_directories(file.parent_path());
    write_outside_the_program("first");
    {
        const ReadOnce view;
        EXPECT_EQ(read(), "first");
        // That a file is absent is remembered as well: other.json is created two lines down, and
        // the view goes on reporting none.
        EXPECT_EQ(read_file_inside_root(p.root, ".claude/other.json").value(), std::nullopt);
        write_outside_the_program("the agent's");
        std::ofstream(p.root / ".claude/other.json") << "{}";
        EXPECT_EQ(read(), "first") << "a view reads each file once";
        EXPECT_EQ(read_file_inside_root(p.root, ".claude/other.json").value(), std::nullopt);
        {
            // Closing this inner view must not drop what the outer one remembers, or the read
            // after it would return "the agent's".
            const ReadOnce inner;
            EXPECT_EQ(read(), "first") << "an inner view shares the outer one's reads";
        }
        EXPECT_EQ(read(), "first") << "the inner view's end is not the outer one's";

        // A replace refused because the file is no longer as read: the edit is redone on what is there.
        auto replaced = write_file_if_unchanged(p.root, file, std::string_view("first"), "edited");
        ASSERT_TRUE(replaced) << replaced.error().display();
        // The disk holds "the agent's" where the caller expected "first", so nothing is written.
        // That outcome is a successful call returning false, not an error, and it also drops the
        // view, which lets the caller redo its edit on the current text.
        EXPECT_FALSE(*replaced);
        EXPECT_EQ(read(), "the agent's");

        ASSERT_TRUE(write_file_atomic(p.root, file, "the program's"));
        EXPECT_EQ(read(), "the program's");

        write_outside_the_program("the agent's again");
        // The thread writes a different file, and the next read of settings.json is fresh
        // nonetheless: a write drops the whole view, not just the entry for the written file.
        // Joining first makes sure the write has ended before that read.
        std::thread([&] { ASSERT_TRUE(write_file_atomic(p.root, p.root / "elsewhere.txt", "x")); }).join();
        EXPECT_EQ(read(), "the agent's again") << "a write on another thread drops the view too";
        // The view has just remembered "the agent's again", so reading "later" below shows that
        // closing it discards what it held.
        write_outside_the_program("later");
    }
    EXPECT_EQ(read(), "later") << "outside a view every read is fresh";
}

// A link planted where a write is headed: each must be refused, with nothing outside the root
// changed and the link itself left in place.
struct Planting {
    // Becomes part of the test's name, so it may hold only characters GoogleTest accepts there.
    const char* name;
    std::function<void(const Project&)> plant;
    std::string target;  // relative to the root
    std::string link;    // where the refusal must name the link, relative to the root
};

// Runs each planting under both ways of resolving a path, because a refusal must not depend on
// which one is in use.
class PlantedLink : public ::testing::TestWithParam<std::tuple<Planting, platform::ResolveMode>> {
protected:
    void SetUp() override { platform::set_resolve_mode(std::get<1>(GetParam())); }
    // The mode outlasts the test that sets it. TearDown also runs after a failed ASSERT, so the
    // tests that follow get Openat2 back either way.
    void TearDown() override { platform::set_resolve_mode(platform::ResolveMode::Openat2); }
};

TEST_P(PlantedLink, IsRefusedAndNothingOutsideChanges) {
    const Planting& planting = std::get<0>(GetParam());
    Project p;
    // These two files lie where a followed link would lead: victim.json behind a link at
    // .mcp.json, settings.json behind one at .gemini.
    put(p.outside / "victim.json", "{\"theirs\": true}");
    put(p.outside / "settings.json", "outside settings");
    planting.plant(p);
    const auto outside_before = tree_of(p.outside);
    // One text serves the plain write, the token write and the removal. It names the planted link,
    // which for the higher folder is .kestrune/hooks and not the file two levels below it.
    const std::string expected = fmt::format("refusing unsafe path: refusing to follow symlink at {}",
                                             (p.root / planting.link).string());

    // The target is given as an absolute path here and relative to the root in the calls below;
    // both forms must be refused alike.
    auto written = write_file_atomic(p.root, p.root / planting.target, "{\"token\": \"secret\"}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), expected);

    auto token = write_token_file(p.root, planting.target, "{\"token\": \"secret\"}", "Gemini CLI", TokenContent::Holds);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(), expected);

    auto read = read_file_inside_root(p.root, planting.target);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, AgentFileError::Kind::Symlink);
    auto removed = remove_file_inside_root(p.root, planting.target);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().display(), expected);

    // The tree lists only paths, so it shows files created or removed outside but not an
    // overwritten one. That is why the contents are compared separately.
    EXPECT_EQ(tree_of(p.outside), outside_before);
    EXPECT_EQ(content_of(p.outside / "victim.json"), "{\"theirs\": true}");
    EXPECT_EQ(content_of(p.outside / "settings.json"), "outside settings");
    // A write that renames a new file over the link would leave everything outside unchanged and
    // still destroy the link, which only this check would show.
    EXPECT_TRUE(fs::is_symlink(p.root / planting.link));
}

// The dangling link matters because its target does not exist: a check that follows links would
// report the path as free, and a write through it would create not-yet outside the root.
const Planting kPlantings[] = {
    {"AtTheTarget", [](const Project& p) { fs::create_symlink(p.outside / "victim.json", p.root / ".mcp.json"); },
     ".mcp.json", ".mcp.json"},
    {"AtTheTargetsFolder", [](const Project& p) { fs::create_directory_symlink(p.outside, p.root / ".gemini"); },
     ".gemini/settings.json", ".gemini"},
    {"AtAFolderHigherUp",
     [](const Project& p) {
         fs::create_directories(p.root / ".kestrune");
         fs::create_directory_symlink(p.outside, p.root / ".kestrune/hooks");
     },
     ".kestrune/hooks/sub/claude-stop.json", ".kestrune/hooks"},
    {"DanglingAtTheTarget", [](const Project& p) { fs::create_symlink(p.outside / "not-yet", p.root / ".mcp.json"); },
     ".mcp.json", ".mcp.json"},
};

// Four plantings under two modes make eight tests.
INSTANTIATE_TEST_SUITE_P(
    Plantings, PlantedLink,
    ::testing::Combine(::testing::ValuesIn(kPlantings),
                       ::testing::Values(platform::ResolveMode::Openat2, platform::ResolveMode::ComponentWalk)),
    [](const ::testing::TestParamInfo<std::tuple<Planting, platform::ResolveMode>>& info) {
        // GoogleTest needs each name to be unique, hence the suffix: AtTheTarget_Openat2 beside
        // AtTheTarget_ComponentWalk.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == platform::ResolveMode::Openat2 ? "_Openat2" : "_ComponentWalk");
    });

TEST(WriteFileAtomic, CreatesFoldersReplacesWholeAndLeavesNoTemporaryFile) {
    Project p;
    ASSERT_TRUE(write_file_atomic(p.root, p.root / ".agents/rules/kestrune.md", "first"));
    ASSERT_TRUE(write_file_atomic(p.root, ".agents/rules/kestrune.md", "second, longer"));
    EXPECT_EQ(content_of(p.root / ".agents/rules/kestrune.md"), "second, longer");
    // The exact list is what proves that no temporary file was left beside the target after either
    // write.
    EXPECT_EQ(tree_of(p.root), (std::vector<std::string>{".agents", ".agents/rules", ".agents/rules/kestrune.md"}));
}

TEST(WriteFileAtomic, ModesFollowTheFileNotTheUmask) {
    Project p;
    testing::ScopedUmask umask(022);
    ASSERT_TRUE(write_file_atomic(p.root, "AGENTS.md", "new"));
    // A new ordinary file gets 0666 less the umask 022, which is 0644.
    EXPECT_EQ(testing::file_mode(p.root / "AGENTS.md"), 0644u);

    put(p.root / ".claude/settings.json", "{}");
    fs::permissions(p.root / ".claude/settings.json", fs::perms(0640));
    ASSERT_TRUE(write_file_atomic(p.root, ".claude/settings.json", "{\"a\": 1}"));
    // A file that exists keeps its own bits, here 0640, instead of taking the 0644 a new one would
    // get.
    EXPECT_EQ(testing::file_mode(p.root / ".claude/settings.json"), 0640u);

    // A token file this road creates is 0600 in a 0700 folder Kestrune made; one that exists keeps
    // its bits (the token road decides when it holds a secret).
    testing::ScopedUmask open_umask(0);
    put(p.root / ".mcp.json", "{}");
    fs::permissions(p.root / ".mcp.json", fs::perms(0644));
    ASSERT_TRUE(write_file_atomic(p.root, ".mcp.json", "{\"t\": 1}"));
    EXPECT_EQ(testing::file_mode(p.root / ".mcp.json"), 0644u);
    ASSERT_TRUE(write_file_atomic(p.root, ".cursor/mcp.json", "{}"));
    // With the umask at 0 nothing trims the modes, so 0600 and 0700 can only come from the write
    // itself. The .mcp.json above stays at 0644 because it already existed.
    EXPECT_EQ(testing::file_mode(p.root / ".cursor/mcp.json"), 0600u);
    EXPECT_EQ(testing::file_mode(p.root / ".cursor"), 0700u);
}

// Whether the folder's file system keeps extended attributes, where a file that held the token
// remembers its earlier bits.
bool keeps_extended_attributes(const fs::path& folder) {
    const fs::path probe = folder / "xattr-probe";
    put(probe, "");
    // An attribute needs a file to hang on, hence the empty probe. The "user." prefix is the
    // namespace Linux leaves to ordinary processes, and a result of 0 means the attribute was
    // stored.
    const bool kept = ::setxattr(probe.c_str(), "user.kestrune.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

TEST(TokenFiles, AreBarredToOthersOnlyWhileTheyHoldTheToken) {
    Project p;
    testing::ScopedUmask umask(022);
    put(p.root / ".gemini/settings.json", "{\"theme\": \"dark\"}");
    fs::permissions(p.root / ".gemini/settings.json", fs::perms(0644));

    // A developer's file written without the token keeps its mode.
    ASSERT_TRUE(write_token_file(p.root, ".gemini/settings.json", "{\"theme\": \"light\"}", "Gemini CLI",
                                 TokenContent::Removed));
    EXPECT_EQ(testing::file_mode(p.root / ".gemini/settings.json"), 0644u);

    ASSERT_TRUE(write_token_file(p.root, ".gemini/settings.json", "{\"t\": 1}", "Gemini CLI", TokenContent::Holds));
    EXPECT_EQ(testing::file_mode(p.root / ".gemini/settings.json"), 0600u);
    // The file is already at 0600 when the token is written again. This second write must not
    // record 0600 as the earlier mode, or taking the token out below would leave the file at 0600
    // instead of 0644.
    ASSERT_TRUE(write_token_file(p.root, ".gemini/settings.json", "{\"t\": 2}", "Gemini CLI", TokenContent::Holds));
    EXPECT_EQ(testing::file_mode(p.root / ".gemini/settings.json"), 0600u);

    // The checks above need no attributes and have already run. Only the return to 0644 depends on
    // the remembered bits, so the rest is skipped where they cannot be kept.
    if (!keeps_extended_attributes(p.root)) GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(write_token_file(p.root, ".gemini/settings.json", "{}", "Gemini CLI", TokenContent::Removed));
    EXPECT_EQ(testing::file_mode(p.root / ".gemini/settings.json"), 0644u);
    EXPECT_EQ(content_of(p.root / ".gemini/settings.json"), "{}");
}

TEST(WriteFileAtomic, ReadOnlyTargetIsPermissionDeniedAndKept) {
    Project p;
    put(p.root / ".claude/settings.json", "mine");
    // Replacing a file by rename asks for write permission on its folder, not on the file. A
    // read-only file is therefore kept only if the writer looks at the file's own mode.
    fs::permissions(p.root / ".claude/settings.json", fs::perms(0444));
    auto written = write_file_atomic(p.root, ".claude/settings.json", "ours");
    ASSERT_FALSE(written);
    ASSERT_TRUE(written.error().get<IntegrationError::PermissionDenied>()) << written.error().display();
    EXPECT_EQ(content_of(p.root / ".claude/settings.json"), "mine");
}

TEST(WriteFileAtomic, PathWithoutAFileNameHasNoParent) {
    Project p;
    // The root passes the path check, as the first test shows, so this refusal comes from the
    // write, which needs a file name below some folder.
    auto written = write_file_atomic(p.root, p.root, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), fmt::format("could not use {}: no parent", p.root.string()));
}

TEST(TokenFiles, AreTheSixFilesThatHoldTheToken) {
    for (std::string_view file : {".mcp.json", ".cursor/mcp.json", ".codex/config.toml", ".opencode/opencode.json",
                                  ".agents/mcp_config.json", ".gemini/settings.json"}) {
        EXPECT_TRUE(is_token_file(file)) << file;
    }
    // The near misses show that the whole relative path must match: "mcp.json" lacks the dot, and
    // ".mcp.json/x" merely begins with a listed name.
    for (std::string_view file : {".claude/settings.json", ".cursor/hooks.json", "mcp.json", ".mcp.json/x"}) {
        EXPECT_FALSE(is_token_file(file)) << file;
    }
}

TEST(TokenFiles, TrackedFileIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string repository;  // relative to the temp folder
        std::string tracked;     // relative to the repository
        std::string file;        // relative to the project root
        std::string agent;
        std::string message;
    };
    // In the second case the repository is the temp folder, so the index says
    // project/.cursor/mcp.json while the message keeps to the path relative to the project. In the
    // third, the index entry differs only in letter case and must still count, since both names
    // are one file on a file system that ignores case.
    const std::vector<Case> cases = {
        {"project at the top of its repository", "project", ".mcp.json", ".mcp.json", "Claude Code",
         ".mcp.json is tracked by git, so Kestrune will not write an access token into it. Untrack it (git rm "
         "--cached .mcp.json) and connect Claude Code again."},
        {"project in a folder of the repository", ".", "project/.cursor/mcp.json", ".cursor/mcp.json", "Cursor",
         ".cursor/mcp.json is tracked by git, so Kestrune will not write an access token into it. Untrack it (git "
         "rm --cached .cursor/mcp.json) and connect Cursor again."},
        {"index entry differing in letter case", "project", ".Gemini/Settings.json", ".gemini/settings.json",
         "Gemini CLI",
         ".gemini/settings.json is tracked by git, so Kestrune will not write an access token into it. Untrack it "
         "(git rm --cached .gemini/settings.json) and connect Gemini CLI again."},
    };
    for (const Case& c : cases) {
        Project p;
        test::init_repository(p.temp / c.repository, {c.tracked});
        // A missing file is treated as empty text, so one comparison further down serves whether
        // or not the file is on disk.
        const std::string before = fs::exists(p.root / c.file) ? content_of(p.root / c.file) : "";
        auto written = write_token_file(p.root, c.file, "{\"token\": \"secret\"}", c.agent, TokenContent::Holds);
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().display(), c.message) << c.what;
        // No .gitignore may appear: the index is consulted before the entry is added, so a refused
        // write leaves no trace in the project.
        EXPECT_FALSE(fs::exists(p.root / ".gitignore")) << c.what;
        EXPECT_EQ(fs::exists(p.root / c.file) ? content_of(p.root / c.file) : "", before) << c.what;

        // Taking the token out of a tracked file is the safe direction and goes ahead.
        EXPECT_TRUE(write_token_file(p.root, c.file, "{}", c.agent, TokenContent::Removed)) << c.what;
    }
}

TEST(TokenFiles, GitignoreEntryIsAddedFirstAndOnce) {
    Project p;
    test::init_repository(p.root, {"README.md"});
    // Nothing is masked, so the 0600 checked below is set by the token write and is not owed to
    // the umask.
    testing::ScopedUmask umask(0);
    auto first = write_token_file(p.root, ".mcp.json", "{\"token\": \"secret\"}", "Claude Code", TokenContent::Holds);
    ASSERT_TRUE(first) << first.error().display();
    // The returned flag tells whether this call added the .gitignore entry: true now, and false
    // for the second write, which finds it in place.
    EXPECT_TRUE(*first);
    EXPECT_EQ(content_of(p.root / ".gitignore"), "# kestrune-managed\n.mcp.json\n");
    EXPECT_EQ(testing::file_mode(p.root / ".mcp.json"), 0600u);

    auto again = write_token_file(p.root, ".mcp.json", "{\"token\": \"newer\"}", "Claude Code", TokenContent::Holds);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(content_of(p.root / ".mcp.json"), "{\"token\": \"newer\"}");
    EXPECT_EQ(content_of(p.root / ".gitignore"), "# kestrune-managed\n.mcp.json\n");
}

TEST(TokenFiles, NoTokenIsWrittenWhenTheGitignoreEntryCannotBeAdded) {
    Project p;
    put(p.outside / "their-ignore", "node_modules/\n");
    // Adding the entry would mean writing through this link into a file outside the project, so
    // that step is refused and the token write ends with it.
    fs::create_symlink(p.outside / "their-ignore", p.root / ".gitignore");
    auto written = write_token_file(p.root, ".gemini/settings.json", "{\"token\": \"secret\"}", "Gemini CLI",
                                    TokenContent::Holds);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().get<IntegrationError::UnsafePath>()) << written.error().display();
    // Not even the folder was made, which shows that the .gitignore step comes before anything is
    // created for the token file.
    EXPECT_FALSE(fs::exists(p.root / ".gemini"));
    EXPECT_EQ(content_of(p.outside / "their-ignore"), "node_modules/\n");
}

TEST(BackUpMalformedJson, CopiesTheFileAsideSecretAndIgnored) {
    Project p;
    testing::ScopedUmask umask(022);
    // The trailing comma makes this invalid JSON.
    put(p.root / ".mcp.json", "{\"mcpServers\": {\"x\": 1,}}");
    fs::permissions(p.root / ".mcp.json", fs::perms(0644));
    // Without a line ending, an entry simply appended would join "dist/" into one pattern. A line
    // break has to go in first.
    put(p.root / ".gitignore", "dist/");
    std::vector<std::string> warnings;

    auto value = back_up_malformed_json(p.root, ".mcp.json", warnings);
    ASSERT_TRUE(value) << value.error().display();
    // The caller gets an empty object to build the new file from, as if there had been no file.
    EXPECT_EQ(*value, nlohmann::json::object());

    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(p.root)) {
        const std::string name = entry.path().filename().string();
        // The copy's name carries the time of the call, so it is found by its prefix and the
        // stamp's shape is checked afterwards.
        if (name.starts_with(".mcp.json.kestrune-backup-")) backups.push_back(name);
    }
    ASSERT_EQ(backups.size(), 1u);
    const std::string stamp = backups[0].substr(std::string(".mcp.json.kestrune-backup-").size());
    // Eight digits of date, a T at index 8, six digits of time and a closing Z make 16 characters.
    EXPECT_EQ(stamp.size(), std::string("20250102T030405Z").size()) << stamp;
    EXPECT_EQ(stamp[8], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
    EXPECT_EQ(content_of(p.root / backups[0]), "{\"mcpServers\": {\"x\": 1,}}");
    // The copy is 0600 although the original was 0644, because a malformed file may still hold a
    // token.
    EXPECT_EQ(testing::file_mode(p.root / backups[0]), 0600u);
    EXPECT_EQ(content_of(p.root / ".gitignore"), "dist/\n# kestrune-managed\n*.kestrune-backup-*") << "no line ending added for good";
    EXPECT_EQ(warnings, std::vector<std::string>{fmt::format("{} was malformed; backed up to {}",
                                                             (p.root / ".mcp.json").string(),
                                                             (p.root / backups[0]).string())});
    // The original stays until the caller writes the new file over it.
    EXPECT_EQ(content_of(p.root / ".mcp.json"), "{\"mcpServers\": {\"x\": 1,}}");
}

TEST(BackUpMalformedJson, ReadableOrMissingFilesNeedNoBackup) {
    Project p;
    std::vector<std::string> warnings;
    EXPECT_EQ(back_up_malformed_json(p.root, ".claude/settings.json", warnings).value(), nlohmann::json::object());
    put(p.root / ".claude/settings.json", R"({"b": 1, "a": 2, "a": 3})");
    // A repeated key is still readable JSON: the last value wins, so "a" becomes 3 and no backup
    // is made.
    EXPECT_EQ(back_up_malformed_json(p.root, ".claude/settings.json", warnings).value(),
              nlohmann::json({{"a", 3}, {"b", 1}}));
    put(p.root / "settings", "not json");
    ASSERT_TRUE(back_up_malformed_json(p.root, "settings", warnings));
    // The count of one covers all three calls, so the missing file and the readable one added no
    // warning.
    EXPECT_EQ(warnings.size(), 1u);
    // A name without an extension gets ".json" before the backup suffix: "settings" is copied to
    // "settings.json.kestrune-backup-" and a stamp.
    EXPECT_NE(warnings[0].find("settings.json.kestrune-backup-"), std::string::npos) << warnings[0];
}

TEST(PutBackMovedAside, TheNewestCopyReturnsAndTheBackupEntryGoesWithTheLastCopy) {
    Project p;
    put(p.root / ".gitignore", "dist/\n");
    put(p.root / ".cursor/mcp.json", "{ not json");
    std::vector<std::string> warnings;
    ASSERT_TRUE(back_up_malformed_json(p.root, ".cursor/mcp.json", warnings));
    // Stamped in the year 2000, this copy is older than the one the call above just made, although
    // it reached the disk later. The newest is thus decided by the stamp in the name.
    put(p.root / ".cursor/mcp.json.kestrune-backup-20000101T000000Z", "{ older");
    put(p.root / ".cursor/mcp.json", R"({"mcpServers":{}})");

    // While a copy stands beside the agent files, its .gitignore entry stays.
    EXPECT_EQ(forget_backup_entry_when_unused(p.root).value(), false);
    // The last argument is the text the disconnect read. The copy returns only while the file
    // still holds exactly that.
    auto put_back = put_back_moved_aside(p.root, ".cursor/mcp.json", R"({"mcpServers":{}})");
    ASSERT_TRUE(put_back) << put_back.error().display();
    ASSERT_TRUE(*put_back);
    EXPECT_EQ(content_of(p.root / ".cursor/mcp.json"), "{ not json");
    // The result names the copy that was used, and it is gone afterwards: it was moved back, not
    // duplicated.
    EXPECT_FALSE(fs::exists(**put_back));
    // The older copy still stands, so the ignore entry is still needed and false is returned.
    EXPECT_EQ(forget_backup_entry_when_unused(p.root).value(), false);

    // A file written since the disconnect read it keeps that write, and the copy stays beside it.
    put(p.root / ".cursor/mcp.json", R"({"mcpServers":{"theirs":{}}})");
    // A changed file is not an error: the call succeeds without a path, and both the file and the
    // copy stay as they were.
    EXPECT_EQ(put_back_moved_aside(p.root, ".cursor/mcp.json", R"({"mcpServers":{}})").value(), std::nullopt);
    EXPECT_EQ(content_of(p.root / ".cursor/mcp.json"), R"({"mcpServers":{"theirs":{}}})");
    EXPECT_EQ(content_of(p.root / ".cursor/mcp.json.kestrune-backup-20000101T000000Z"), "{ older");

    fs::remove(p.root / ".cursor/mcp.json.kestrune-backup-20000101T000000Z");
    // With the last copy gone the entry goes, and its marker line with it, which leaves .gitignore
    // as the developer had it.
    EXPECT_EQ(forget_backup_entry_when_unused(p.root).value(), true);
    EXPECT_EQ(content_of(p.root / ".gitignore"), "dist/\n");
    // Nothing moved aside: nothing to put back.
    EXPECT_EQ(put_back_moved_aside(p.root, ".claude/settings.json", std::nullopt).value(), std::nullopt);
}

}  // namespace
}  // namespace kestrune::integrations
