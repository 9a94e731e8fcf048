// The repository snapshot: what the working-tree reader refuses, its size and text rules, the base
// commit it settles on, the manifests' added dependencies and line counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/confined_fs.hpp"
#include "services/receipt/repo_snapshot.hpp"
#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::TempFolder;

// The parent folders are made first because an output stream creates no directories;
// create_directories accepts a folder that already exists, so files can share one. Binary mode
// keeps each "\n" a single byte on all platforms, which the exact size and text comparisons below
// depend on.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The project folder and its sibling "outside" sit under one temporary folder, so a path that
// climbs out of the root or follows a link has a real file to reach. A refusal is thus told apart
// from a target that does not exist. GoogleTest builds a new fixture for each test, so no test
// sees another's files.
class WorkingTreeReader : public ::testing::Test {
protected:
    // The first write also creates root_ itself, which the symlink calls need because they create
    // no parent folders.
    WorkingTreeReader() : root_(folder_ / "project") {
        write_file(root_ / "src/main.rs", "fn main() {}\n");
        write_file(root_ / "a b.txt", "spaced\n");
        write_file(folder_ / "outside/secret.txt", "secret\n");
        fs::create_directory_symlink(folder_ / "outside", root_ / "linked");
        fs::create_symlink(folder_ / "outside/secret.txt", root_ / "link.txt");
        // A relative link target is resolved from the folder that holds the link, so this one
        // points at project/src/main.rs, inside the root.
        fs::create_symlink("src/main.rs", root_ / "inner_link.rs");
        write_file(root_ / "Cargo.lock", "lock\n");
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the two readable letters before
        // them must not be enough to make this a text.
        write_file(root_ / "bad.txt", std::string("ok\xFF\xFE", 4));
        // This file and the next sit on either side of the size limit: a file of exactly
        // kFileTextLimitBytes is still read, and one byte more makes it unreadable.
        write_file(root_ / "exact.txt", std::string(kFileTextLimitBytes, 'a'));
        write_file(root_ / "over.txt", std::string(kFileTextLimitBytes + 1, 'a'));
    }

    // Must stay declared before root_: members are initialised in declaration order, and root_ is
    // built from this path.
    TempFolder folder_{"rfacts-tree"};
    fs::path root_;
};

// The whole table runs once per resolve mode with the same expected kinds, so the two ways of
// opening a path have to agree on each row.
TEST_F(WorkingTreeReader, RefusesEveryPathThatCouldLeaveTheRoot) {
    struct ReadCase {
        const char* path;
        FileTextKind kind;
    };
    // The path's spelling matters as well as its target. "src//main.rs" is read despite the
    // doubled slash, while "./src/main.rs" and "src/../src/main.rs" are refused although both
    // would end inside the root. Refusals give Missing, the same kind as a file that is not there;
    // Unreadable is kept for the oversized file.
    const ReadCase cases[] = {
        {"src/main.rs", FileTextKind::Text},
        {"a b.txt", FileTextKind::Text},
        {"src//main.rs", FileTextKind::Text},
        {"", FileTextKind::Missing},
        {"src\\main.rs", FileTextKind::Missing},
        {"C:/src/main.rs", FileTextKind::Missing},
        {"c:", FileTextKind::Missing},
        {"/src/main.rs", FileTextKind::Missing},
        {"./src/main.rs", FileTextKind::Missing},
        {"src/../src/main.rs", FileTextKind::Missing},
        {"../outside/secret.txt", FileTextKind::Missing},
        {"src", FileTextKind::Missing},                 // a directory
        {"linked/secret.txt", FileTextKind::Missing},   // a linked parent folder leads outside
        {"link.txt", FileTextKind::Missing},            // a link to a file outside
        {"inner_link.rs", FileTextKind::Missing},       // a link is never followed, even inside
        {"Cargo.lock", FileTextKind::Missing},          // skipped extension
        {"missing.rs", FileTextKind::Missing},
        {"bad.txt", FileTextKind::Missing},             // not UTF-8
        {"exact.txt", FileTextKind::Text},
        {"over.txt", FileTextKind::Unreadable},
    };
    // As the receipt reads them: through the snapshot of the working tree.
    const auto read = [&](const std::string& path) {
        // Each call takes a new snapshot, so it runs under the mode set at that moment. at()
        // throws for an absent key, so a refused path, even the empty one, still needs its own
        // entry in files.
        return repo_snapshot(root_, std::nullopt, {path}).files.at(path);
    };
    for (const auto mode : {platform::ResolveMode::Openat2, platform::ResolveMode::ComponentWalk}) {
        platform::set_resolve_mode(mode);
        for (const auto& c : cases) {
            EXPECT_EQ(read(c.path).kind, c.kind)
                << c.path << (mode == platform::ResolveMode::ComponentWalk ? " (component walk)" : "");
        }
    }
    // The mode outlives the call that sets it, so it is put back for the tests that run later in
    // this process. A mismatch in the loop does not skip this line, because EXPECT_EQ lets the
    // test go on.
    platform::set_resolve_mode(platform::ResolveMode::Openat2);
    // The kind alone would not show a text cut short, so the length is compared too.
    EXPECT_EQ(read("exact.txt").text.size(), kFileTextLimitBytes);
}

// The root here is a plain folder: the working-tree side still works, while everything that needs
// a base commit reports that it has none.
TEST_F(WorkingTreeReader, SnapshotWithoutARepository) {
    const auto snapshot = repo_snapshot(root_, std::nullopt, {"src/main.rs", "link.txt", "over.txt"});
    EXPECT_FALSE(snapshot.repository);
    EXPECT_FALSE(snapshot.base.has_value());
    EXPECT_FALSE(snapshot.base_exact);
    // One entry per requested path, including the refused link and the oversized file.
    EXPECT_EQ(snapshot.files.size(), 3u);
    EXPECT_EQ(file_line_count(snapshot, "src/main.rs"), 1u);
    EXPECT_EQ(file_line_count(snapshot, "link.txt"), std::nullopt);  // a link raises no line-cap fact
    // An oversized file gets the largest possible count instead of none, so it compares as over
    // any cap below that value.
    EXPECT_EQ(file_line_count(snapshot, "over.txt"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(file_line_count(snapshot, "not/in/snapshot"), std::nullopt);
    // Without a base nothing can be said about the file's earlier state, so the answer is
    // Unreadable and not Missing, which would claim that the file was absent.
    EXPECT_EQ(file_text_at_base(snapshot, "src/main.rs").kind, FileTextKind::Unreadable);

    // With no root no entries are made at all, so here a lookup with at() would throw even for a
    // requested path.
    const auto rootless = repo_snapshot(std::nullopt, std::nullopt, {"src/main.rs"});
    EXPECT_TRUE(rootless.files.empty());
}

// The snapshot is filled by hand, with no disk access. A last line without a line feed still
// counts: "a\nb\nc" has two line feeds plus a remainder, giving 3, and "a\nb\nc\n" has three and
// no remainder, also 3. An empty text has 0 lines, whereas a missing file has no count at all.
TEST(FileLineCount, LinesWithAndWithoutAFinalLineFeed) {
    RepoSnapshot snapshot;
    snapshot.files["three"] = FileText::of_text("a\nb\nc");
    snapshot.files["three_lf"] = FileText::of_text("a\nb\nc\n");
    snapshot.files["empty"] = FileText::of_text("");
    snapshot.files["blank_line"] = FileText::of_text("\n");
    snapshot.files["gone"] = FileText::missing();
    EXPECT_EQ(file_line_count(snapshot, "three"), 3u);
    EXPECT_EQ(file_line_count(snapshot, "three_lf"), 3u);
    EXPECT_EQ(file_line_count(snapshot, "empty"), 0u);
    EXPECT_EQ(file_line_count(snapshot, "blank_line"), 1u);
    EXPECT_EQ(file_line_count(snapshot, "gone"), std::nullopt);
}

// Two commits form the history: the first serves as the base and the second carries the manifest
// changes. The working tree is left equal to the second commit.
class RepositoryBase : public ::testing::Test {
protected:
    RepositoryBase() : repo_(folder_ / "repo") {
        repo_.write("package.json", R"({"dependencies":{"react":"^18.2.0"}})");
        repo_.write("README.md", "# r\n");
        repo_.write("bin.txt", std::string("\xFF\xFE", 2));
        first_ = repo_.commit_all("first");
        // Against the first commit, react changes its version and left-pad is new, so a comparison
        // by name yields left-pad alone.
        repo_.write("package.json", R"({"dependencies":{"react":"^18.3.0","left-pad":"1.3.0"}})");
        repo_.write("api/requirements.txt", "flask==3.0\nrequests\n");
        repo_.write("Package.json", R"({"dependencies":{"x":"1"}})");
        // The unclosed bracket makes this invalid TOML, which gives the tests a manifest that
        // cannot be parsed.
        repo_.write("Cargo.toml", "[dependencies\nserde = '1'\n");
        second_ = repo_.commit_all("second");
    }

    std::optional<fs::path> root() const { return repo_.dir(); }

    // Declared before repo_, whose constructor takes a path inside this folder.
    TempFolder folder_{"rfacts-repo"};
    GitRepo repo_;
    std::string first_;
    std::string second_;
};

// "api" arrives with the second commit, so the base tree answers false for it. That is a definite
// no, unlike the nullopt given when there is no base.
TEST_F(RepositoryBase, BaseIsTheFirstParentOfTheFirstCommit) {
    const auto snapshot = repo_snapshot(root(), second_, {});
    ASSERT_TRUE(snapshot.repository);
    ASSERT_TRUE(snapshot.base.has_value());
    EXPECT_EQ(snapshot.base->hex(), first_);
    EXPECT_TRUE(snapshot.base_exact);
    EXPECT_EQ(base_tree_has_entry(snapshot, "README.md"), true);
    EXPECT_EQ(base_tree_has_entry(snapshot, "api"), false);
}

// The first commit has no parent. HEAD is the second commit here, and using it as base would
// compare the work with a later state, so the base stays empty. The manifest then reports no
// additions, although its dependencies are in the working tree.
TEST_F(RepositoryBase, RootCommitHasNoBaseAndHeadIsNoStandIn) {
    const auto snapshot = repo_snapshot(root(), first_, {"package.json"});
    EXPECT_TRUE(snapshot.repository);
    EXPECT_FALSE(snapshot.base.has_value());
    EXPECT_FALSE(snapshot.base_exact);
    EXPECT_EQ(file_text_at_base(snapshot, "package.json").kind, FileTextKind::Unreadable);
    EXPECT_TRUE(added_manifest_dependencies(snapshot, {"package.json"}).empty());
    EXPECT_EQ(base_tree_has_entry(snapshot, "README.md"), std::nullopt);
}

// HEAD becomes the base in two situations that base_exact keeps apart. With no commit given it is
// true; with a commit that cannot be resolved, whether a well-formed unknown hash or a malformed
// string, it is false.
TEST_F(RepositoryBase, HeadIsTheBaseWithoutAUsableCommit) {
    const auto none = repo_snapshot(root(), std::nullopt, {});
    ASSERT_TRUE(none.base.has_value());
    EXPECT_EQ(none.base->hex(), second_);
    EXPECT_TRUE(none.base_exact);
    for (const std::string& unknown : {std::string(40, 'a'), std::string("not-a-hash")}) {
        const auto snapshot = repo_snapshot(root(), unknown, {});
        ASSERT_TRUE(snapshot.base.has_value()) << unknown;
        EXPECT_EQ(snapshot.base->hex(), second_);
        EXPECT_FALSE(snapshot.base_exact) << unknown;
    }
}

// The snapshot is taken with an empty path list, so base texts do not depend on what was requested
// from the working tree.
TEST_F(RepositoryBase, BaseSideTexts) {
    const auto snapshot = repo_snapshot(root(), second_, {});
    EXPECT_EQ(file_text_at_base(snapshot, "README.md"), FileText::of_text("# r\n"));
    EXPECT_EQ(file_text_at_base(snapshot, "api/requirements.txt").kind, FileTextKind::Missing);
    EXPECT_EQ(file_text_at_base(snapshot, "bin.txt").kind, FileTextKind::Unreadable);  // not UTF-8 at base
}

TEST_F(RepositoryBase, ManifestsReportTheNamesTheyGained) {
    const std::vector<std::string> present = {"Cargo.toml", "Package.json", "README.md", "api/requirements.txt",
                                              "package.json"};
    const auto snapshot = repo_snapshot(root(), second_, present);
    const auto adds = added_manifest_dependencies(snapshot, present);
    // ASSERT stops the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(adds.size(), 2u);
    // A new manifest reports everything; an old one only the new names (a changed version adds
    // nothing); a manifest whose name differs in case is not one; an unparsable one reports nothing.
    EXPECT_EQ(adds[0], (ManifestDependencyAdds{"api/requirements.txt", {"flask", "requests"}}));
    EXPECT_EQ(adds[1], (ManifestDependencyAdds{"package.json", {"left-pad"}}));
}

// The base is the "broken" commit, whose manifest yields no names to subtract. So react is
// reported as added, although the older first commit already listed it.
TEST_F(RepositoryBase, UnparsableBaseManifestReportsEverything) {
    repo_.write("package.json", "{not json");
    const std::string broken = repo_.commit_all("broken");
    repo_.write("package.json", R"({"dependencies":{"react":"1"}})");
    const std::string fixed = repo_.commit_all("fixed");
    const auto snapshot = repo_snapshot(root(), fixed, {"package.json"});
    EXPECT_EQ(added_manifest_dependencies(snapshot, {"package.json"}),
              (std::vector<ManifestDependencyAdds>{{"package.json", {"react"}}}));
}

TEST(RepoSnapshotRepository, Sha256RepositoryIsUnavailable) {
    TempFolder folder("rfacts-sha256");
    GitRepo repo(folder / "repo");
    // The outer repository only lends its git runner; the new one is created beside it.
    repo.git("init -q --object-format=sha256 " + (folder / "sha").string());
    GitRepo sha = GitRepo::existing(folder / "sha");
    sha.write("a.txt", "a\n");
    sha.commit_all("one");
    const auto snapshot = repo_snapshot(folder / "sha", std::nullopt, {"a.txt"});
    EXPECT_FALSE(snapshot.repository);
    EXPECT_FALSE(snapshot.base_exact);
    // Working-tree texts are still read when the repository itself cannot be used.
    EXPECT_EQ(snapshot.files.at("a.txt"), FileText::of_text("a\n"));
}

// The requested path is relative to the given folder, "a.txt" and not "sub/a.txt". The enclosing
// repository is not picked up, so repository stays false while the file is still read.
TEST(RepoSnapshotRepository, SubFolderOfARepositoryIsNotWidened) {
    TempFolder folder("rfacts-sub");
    GitRepo repo(folder / "repo");
    repo.write("sub/a.txt", "a\n");
    repo.commit_all("one");
    const auto snapshot = repo_snapshot(folder / "repo/sub", std::nullopt, {"a.txt"});
    EXPECT_FALSE(snapshot.repository);
    EXPECT_EQ(snapshot.files.at("a.txt").kind, FileTextKind::Text);
}

// rows[1] keeps its default hash and adds nothing; the second "b" is dropped, and "b" stays ahead
// of "a" because the result is not sorted.
TEST(DistinctCommitHashes, FirstSeenOrder) {
    std::vector<ChangeEventRow> rows(4);
    rows[0].git_commit_hash = "b";
    rows[2].git_commit_hash = "a";
    rows[3].git_commit_hash = "b";
    EXPECT_EQ(distinct_commit_hashes(rows), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace kestrune::services::receipt
