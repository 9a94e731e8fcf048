// The POSIX path policy of the hook intake: which reported paths become project-relative paths
// and which working folders are accepted, with exact components, links resolved before
// containment, refused characters and the length cap.
#include "services/hooks/agent_paths.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::services::hooks {
namespace {

namespace fs = std::filesystem;

// T/proj holds src/a.rs and a folder dir/; T/outside holds secret.txt; T/alias is a link to
// T/proj (the configured, lexical root); inside the project, out -> T/outside and in -> src.
class AgentPathsTest : public ::testing::Test {
protected:
    AgentPathsTest() {
        fs::create_directories(proj() / "src");
        fs::create_directories(proj() / "dir");
        fs::create_directories(folder_ / "outside");
        std::ofstream(proj() / "src" / "a.rs") << "fn main() {}";
        std::ofstream(folder_ / "outside" / "secret.txt") << "x";
        fs::create_directory_symlink(proj(), folder_ / "alias");
        fs::create_directory_symlink(folder_ / "outside", proj() / "out");
        fs::create_directory_symlink(proj() / "src", proj() / "in");
        auto made = project_root_paths((folder_ / "alias").string());
        EXPECT_TRUE(made);
        roots_ = made.value_or(ProjectRootPaths{});
    }
    fs::path proj() const { return folder_ / "proj"; }
    std::string lexical(std::string_view rest = {}) const {
        return rest.empty() ? roots_.lexical : roots_.lexical + "/" + std::string(rest);
    }

    kestrune::testing::TempFolder folder_{"agent-paths"};
    ProjectRootPaths roots_;
};

TEST_F(AgentPathsTest, RootKeepsBothForms) {
    EXPECT_EQ(roots_.canonical, fs::canonical(proj()).string());
    EXPECT_EQ(roots_.lexical, (folder_ / "alias").string());
    const std::string file = (proj() / "src" / "a.rs").string();
    // More steps up than the alias is deep: the file system's root, however deep the temporary folder.
    const fs::path alias = folder_ / "alias";
    std::string up_to_slash = alias.string();
    for (auto part = alias.begin(); part != alias.end(); ++part) up_to_slash += "/..";
    for (const std::string& configured : {std::string("relative/proj"), "/" + file, file, "//" + proj().string().substr(1),
                                          (folder_ / "missing").string(), up_to_slash}) {
        EXPECT_FALSE(project_root_paths(configured)) << configured;
    }
    EXPECT_EQ(project_root_paths(proj().string() + "/src/../")->lexical, proj().string());
}

TEST_F(AgentPathsTest, RepoRelativePaths) {
    struct Case {
        std::string cwd;
        std::string path;
        bool allow_missing;
        std::optional<std::string> expected;
    };
    const std::string root = lexical();
    const Case cases[] = {
        {root, "src/a.rs", false, "src/a.rs"},
        {root, "  src/a.rs\n", false, "src/a.rs"},                 // surrounding white space trimmed
        {"", proj().string() + "/src/a.rs", false, "src/a.rs"},    // absolute, through the canonical root
        {"", lexical("src/a.rs"), false, "src/a.rs"},              // absolute, through the configured root
        {lexical("src"), "../dir", false, "dir"},
        {lexical("src"), "../../x", true, std::nullopt},           // leaves the root
        {root, lexical("../proj/src/a.rs"), true, "src/a.rs"},      // dots applied first: inside the real root
        {root, lexical("../outside/secret.txt"), true, std::nullopt},
        {root, ".", true, std::nullopt},                           // the root itself has no relative form
        {root, root, true, std::nullopt},
        {root, "in/a.rs", false, "src/a.rs"},                      // a link inside the root resolves inside
        {root, "out/secret.txt", false, std::nullopt},             // a link out of the root leads out
        {root, "out/new.txt", true, std::nullopt},
        {root, "new/dir/file.rs", true, "new/dir/file.rs"},        // a missing tail kept as reported
        {root, "new/dir/file.rs", false, std::nullopt},
        {root, "SRC/a.rs", true, "SRC/a.rs"},                      // components are exact: SRC is not src
        {root, "SRC/a.rs", false, std::nullopt},
        {root, "//server/share/a.rs", true, std::nullopt},
        {root, "src/a\t.rs", true, std::nullopt},
        {root, "src/a\n.rs", true, std::nullopt},
        {root, "src/\u202Esr.a", true, std::nullopt},             // right-to-left override
        {root, "src/\u2066a.rs", true, std::nullopt},             // isolate
        {root, "src/a\u0085.rs", true, std::nullopt},             // C1 control
        {root, "", true, std::nullopt},
        {root, " \t ", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repo_relative_path(roots_, c.cwd, c.path, c.allow_missing), c.expected)
            << "cwd=" << c.cwd << " path=" << c.path << " allow_missing=" << c.allow_missing;
    }
}

TEST_F(AgentPathsTest, RelativePathsUpTo1024Bytes) {
    const std::string name(255, 'n');
    const std::string base = name + "/" + name + "/" + name + "/" + name.substr(0, 251);  // 1019 bytes
    const std::string at_limit = base + "/abcd";                                           // 1024 bytes
    ASSERT_EQ(at_limit.size(), 1024u);
    EXPECT_EQ(repo_relative_path(roots_, lexical(), at_limit, true), at_limit);
    EXPECT_EQ(repo_relative_path(roots_, lexical(), at_limit + "e", true), std::nullopt);
}

TEST_F(AgentPathsTest, WorkingFolders) {
    struct Case {
        std::string folder;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {lexical(), lexical()},
        {lexical("src/../dir/"), lexical("dir")},
        {proj().string() + "/src", proj().string() + "/src"},  // under the canonical root: kept as reported
        {lexical("in"), lexical("in")},                         // a link to a folder inside
        {lexical("out"), std::nullopt},                         // a link to a folder outside
        {lexical("src/a.rs"), std::nullopt},                    // a file
        {lexical("missing"), std::nullopt},
        {(folder_ / "outside").string(), std::nullopt},
        {"src", std::nullopt},                                  // relative
        {"/" + lexical(), std::nullopt},                        // leading double separator
        {lexical("src\x01"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_agent_cwd(roots_, c.folder), c.expected) << c.folder;
}

TEST(LexicalNormalize, AppliesDotsWithoutTheDisk) {
    struct Case {
        std::string_view path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/a/../b", "/b"}, {"/a/./b//c/", "/a/b/c"}, {"/a/..", "/"}, {"/..", std::nullopt},
        {"a/..", std::nullopt}, {"a/../b", std::nullopt}, {".", ""}, {"a/./b", "a/b"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lexical_normalize(c.path), c.expected) << c.path;
}

TEST(PathStartsWithRoot, ComparesWholeExactComponents) {
    struct Case {
        std::string_view root, path;
        bool expected;
    };
    const Case cases[] = {
        {"/work/app", "/work/app", true},          {"/work/app", "/work/app/src/a", true},
        {"/work/app/", "/work//app/src", true},    {"/work/app", "/work/application", false},
        {"/work/app", "/Work/App/src", false},     {"/work/./app", "/work/./app/x", false},
        {"work/app", "work/app/x", false},         {"/work/app", "work/app/x", false},
        {"/work/app/src", "/work/app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_starts_with_root(c.root, c.path), c.expected) << c.root << " " << c.path;
}

}  // namespace
}  // namespace kestrune::services::hooks
