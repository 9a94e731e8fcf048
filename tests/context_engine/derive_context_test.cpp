// The derive context: which nodes, mappings and files the signals see, from the database and the
// repository on disk, and the walk's rules for skipped folders, depth, names and links.
#include "context_engine/edges/derive_context.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "context_engine/edges/repo_files.hpp"
#include "db/hook_tables_fixture.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"
#include "support/permissions_bind.hpp"

namespace kestrune::context_engine::edges::derive_context_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;
using kestrune::testing::write_text;

// An unordered set has no fixed order, so the paths are sorted by bytes before they are compared.
// Capitals come before small letters, which puts README.md ahead of src/a/x.ts.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Works on the database connection of the base fixture and a temporary folder. Tests write files
// and rows first and call build() last, since the context is a snapshot of both at that moment.
class DeriveContextTest : public db::testing::HookTablesTest {
protected:
    // Nodes and mappings are created in call order (their created_at follows it).
    void node(const std::string& id, bool active = true) {
        // ?1 is bound once and used twice, so a node's name equals its id.
        auto done = conn_.execute(
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, created_at) "
            "VALUES (?1, 'p1', ?1, 'spec', 'project', '', ?2, ?3)",
            id, active ? 1 : 0, stamp());
        // A failed assertion in a void helper leaves just the helper; the test goes on without the
        // row.
        ASSERT_TRUE(done) << done.error().to_string();
    }

    void mapping(const std::string& node_id, const std::string& glob) {
        // The glob is ?1 and the node ?2, the reverse of the parameters. Both are strings, so a
        // swap would compile and store the wrong columns.
        auto done = conn_.execute(
            "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id, created_at) VALUES ('p1', ?1, ?2, ?3)",
            glob, node_id, stamp());
        ASSERT_TRUE(done) << done.error().to_string();
    }

    void repository(const std::string& path) {
        auto done = conn_.execute("INSERT INTO repo_connection (project_id, path) VALUES ('p1', ?1)", path);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    // A function that returns a value cannot use ASSERT, so a failure is recorded here and an
    // empty context comes back. The test's own checks then run on that instead of on a missing
    // value.
    DeriveContext build() {
        auto context = build_derive_context(conn_, "p1");
        EXPECT_TRUE(context) << context.error().to_string();
        return context ? std::move(*context) : DeriveContext{};
    }

    // The files of the repository, as a node mapped to "**" sees them.
    std::vector<std::string> everything() {
        // Inserts rows besides reading, so it is meant for one call per test; a later look at the
        // same data goes through build().
        node("all");
        mapping("all", "**");
        repository(repo_.path().string());
        return sorted(build().node_files.at("all"));
    }

    // Stays unknown to the database until repository() stores its path, so a test that skips that
    // call sees a project without a repository.
    TempFolder repo_{"derive-repo"};

private:
    // Two-digit seconds keep text order equal to call order: 09 sorts before 10. The stamp stays a
    // real time up to the 59th call in one test.
    std::string stamp() { return fmt::format("2026-01-01T00:00:{:02}.000Z", ++clock_); }
    // Shared by nodes and mappings, and back at 0 for each test because the test library builds a
    // new fixture object every time.
    int clock_ = 0;
};

// With no repository row there are no paths to match, so the glob texts themselves stand in as the
// files of a node.
TEST_F(DeriveContextTest, WithoutARepositoryNodesOwnTheirGlobTexts) {
    node("a");
    node("b");
    node("unmapped");
    mapping("a", "src/**");
    mapping("b", "src/**");
    mapping("b", "docs/*.md");
    const auto context = build();
    ASSERT_EQ(context.nodes.size(), 3u);
    EXPECT_EQ(context.nodes[0].id, "a");
    EXPECT_EQ(context.nodes[2].id, "unmapped");
    EXPECT_EQ(sorted(context.node_files.at("a")), std::vector<std::string>{"src/**"});
    EXPECT_EQ(sorted(context.node_files.at("b")), (std::vector<std::string>{"docs/*.md", "src/**"}));
    // A node without mappings has no entry at all. A node whose globs match nothing does have one,
    // with an empty set.
    EXPECT_FALSE(context.node_files.contains("unmapped"));
    ASSERT_EQ(context.mappings_by_node.at("b").size(), 2u);
    EXPECT_EQ(context.mappings_by_node.at("b")[0].glob_pattern, "src/**");
}

// Code that walks node_files or mappings_by_node must therefore expect ids that do not occur in
// nodes.
TEST_F(DeriveContextTest, InactiveNodesKeepTheirMappingsAndFilesButAreNotNodes) {
    write_text(repo_ / "src/a.ts");
    node("live");
    node("retired", /*active=*/false);
    mapping("retired", "src/**");
    repository(repo_.path().string());
    const auto context = build();
    ASSERT_EQ(context.nodes.size(), 1u);
    EXPECT_EQ(context.nodes[0].id, "live");
    EXPECT_EQ(context.mappings_by_node.at("retired").size(), 1u);
    EXPECT_EQ(sorted(context.node_files.at("retired")), std::vector<std::string>{"src/a.ts"});
}

TEST_F(DeriveContextTest, ARepositoryPathThatIsNoUsableFolderGivesNoFiles) {
    write_text(repo_ / "file.txt");
    // A missing folder, a plain file and a path that is not absolute.
    const std::string cases[] = {(repo_ / "gone").string(), (repo_ / "file.txt").string(), "relative/path"};
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        // The cases reuse node id a, so the rows of the previous round have to go first. Mappings
        // are deleted before the nodes they name.
        run("DELETE FROM repo_connection; DELETE FROM file_mapping; DELETE FROM context_node;");
        node("a");
        mapping("a", "**");
        repository(path);
        const auto context = build();
        // A repository row with an unusable path does not fall back to the glob texts, unlike a
        // project with no row.
        EXPECT_TRUE(context.node_files.empty());
        EXPECT_EQ(context.mappings_by_node.size(), 1u);
    }
}

TEST_F(DeriveContextTest, EachNodeOwnsTheFilesAnyOfItsGlobsMatch) {
    write_text(repo_ / "src/a/x.ts");
    write_text(repo_ / "src/b/y.ts");
    write_text(repo_ / "README.md");
    node("a");
    node("both");
    node("none");
    mapping("a", "src/a/**");
    mapping("both", "src/a/**");
    mapping("both", "src/*/x.ts");
    mapping("both", "*.md");
    mapping("none", "lib/**");
    // The trailing "/." must not leak into the results: paths still come out relative to the root,
    // as src/a/x.ts.
    repository(repo_.path().string() + "/.");
    const auto context = build();
    EXPECT_EQ(sorted(context.node_files.at("a")), std::vector<std::string>{"src/a/x.ts"});
    EXPECT_EQ(sorted(context.node_files.at("both")), (std::vector<std::string>{"README.md", "src/a/x.ts"}));
    ASSERT_TRUE(context.node_files.contains("none"));
    EXPECT_TRUE(context.node_files.at("none").empty());
}

TEST_F(DeriveContextTest, SkippedFoldersAgentArtefactsAndNestedCheckoutsAreLeftOut) {
    write_text(repo_ / "src/keep.ts");
    write_text(repo_ / "node_modules/pkg/index.js");
    write_text(repo_ / "target-debug/out.o");
    write_text(repo_ / ".claude/tasks/plan.md");
    write_text(repo_ / "web/app.tsbuildinfo");
    // A .git inside the folder marks it as a checkout of its own, so code.c beside it is left out
    // while notes.txt one level up stays.
    write_text(repo_ / "third_party/lib/.git/HEAD");
    write_text(repo_ / "third_party/lib/code.c");
    write_text(repo_ / "third_party/notes.txt");
    EXPECT_EQ(everything(), (std::vector<std::string>{"src/keep.ts", "third_party/notes.txt"}));
}

TEST_F(DeriveContextTest, FilesAreListedDownToSeventeenLevels) {
    fs::path deep = repo_.path();
    for (int level = 1; level <= 17; ++level) {
        deep /= "d" + std::to_string(level);
        // Sixteen folders plus the file name make 17 path parts, the last depth that is listed.
        // The file one folder deeper has 18 and is dropped.
        if (level == 16) write_text(deep / "at17.txt");
        if (level == 17) write_text(deep / "at18.txt");
    }
    const auto files = everything();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with("/d16/at17.txt")) << files[0];
}

TEST_F(DeriveContextTest, NamesAreKeptByteForByteAndNonUtf8NamesSkipped) {
    // On POSIX systems a backslash is an ordinary character, so this is a single file in the root
    // and not a path through folders.
    write_text(repo_ / "src\\a\\b.rs");
    write_text(repo_ / "src/ok.rs");
    // The bytes ff and fe never occur in valid UTF-8. One bad folder name is enough to drop
    // inner.rs, whose own name is valid.
    write_text(repo_ / "src/bad\xff.rs");
    write_text(repo_ / "bad\xfe/inner.rs");
    node("src");
    mapping("src", "src/**");
    EXPECT_EQ(everything(), (std::vector<std::string>{"src/ok.rs", "src\\a\\b.rs"}));
    // The segment glob takes a backslash for a slash, so src/** covers the Windows-style name.
    EXPECT_EQ(sorted(build().node_files.at("src")), (std::vector<std::string>{"src/ok.rs", "src\\a\\b.rs"}));
}

TEST_F(DeriveContextTest, LinksToTheRootOrOutsideLeaveTheFilesUnchanged) {
    TempFolder home{"derive-home"};
    write_text(home / "secret.txt");
    write_text(home / "docs/notes.md");
    write_text(repo_ / "src/a.ts");
    write_text(repo_ / "lib/b.ts");
    const std::vector<std::string> plain = {"lib/b.ts", "src/a.ts"};
    fs::create_directory_symlink(repo_.path(), repo_ / "root_link");
    // The same target from one level down, so a check of the root's direct entries alone would not
    // be enough.
    fs::create_directory_symlink(repo_.path(), repo_ / "src/again");
    fs::create_directory_symlink(home.path(), repo_ / "home_link");
    // The real path wins over the alias: the result has lib/b.ts and no a_lib_alias/b.ts, even
    // though the alias sorts first.
    fs::create_directory_symlink(repo_ / "lib", repo_ / "a_lib_alias");  // listed before lib itself
    fs::create_symlink(home / "secret.txt", repo_ / "secret_link.txt");
    fs::create_symlink(repo_ / "gone.txt", repo_ / "dangling.txt");
    EXPECT_EQ(everything(), plain);
}

TEST_F(DeriveContextTest, LinksInsideTheRootAreFollowedOnce) {
    write_text(repo_ / "src/a.ts");
    write_text(repo_ / "node_modules/shared/util.ts");  // not walked itself
    // A link to a file is listed next to its target, so both a_alias.ts and src/a.ts appear.
    // Folders behind links are the ones entered once.
    fs::create_symlink(repo_ / "src/a.ts", repo_ / "a_alias.ts");
    fs::create_directory_symlink(repo_ / "node_modules/shared", repo_ / "shared");
    fs::create_directory_symlink(repo_ / "node_modules/shared", repo_ / "shared_again");
    const auto files = everything();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], "a_alias.ts");
    // Two links lead to one folder and the first one met is followed. Which one that is depends on
    // the listing order of the file system, so either name passes.
    EXPECT_TRUE(files[1] == "shared/util.ts" || files[1] == "shared_again/util.ts") << files[1];
    EXPECT_EQ(files[2], "src/a.ts");
}

TEST_F(DeriveContextTest, LinkCyclesEndWithoutRepeats) {
    write_text(repo_ / "a/file.ts");
    write_text(repo_ / "b/file.ts");
    fs::create_directory_symlink(repo_ / "b", repo_ / "a/to_b");
    fs::create_directory_symlink(repo_ / "a", repo_ / "b/to_a");
    // A relative target is resolved from the folder that holds the link, here the root. With two
    // such links an unguarded walk would double its paths at every level.
    fs::create_directory_symlink(".", repo_ / "self1");
    fs::create_directory_symlink(".", repo_ / "self2");
    EXPECT_EQ(everything(), (std::vector<std::string>{"a/file.ts", "b/file.ts"}));
}

TEST_F(DeriveContextTest, AFolderThatCannotBeListedContributesNothing) {
    write_text(repo_ / "open/a.ts");
    write_text(repo_ / "closed/b.ts");
    // Has to come after b.ts is written, because nothing can be created in the folder afterwards
    // by an ordinary user.
    fs::permissions(repo_ / "closed", fs::perms::none);
    kestrune::testing::PermissionsBind permissions_bind;
    // The result below says something just where permission bits hold for this process; one with
    // root privileges can list a folder of mode 000 and would find b.ts.
    ASSERT_TRUE(permissions_bind.binding());
    EXPECT_EQ(everything(), std::vector<std::string>{"open/a.ts"});
}

}  // namespace
}  // namespace kestrune::context_engine::edges::derive_context_test
