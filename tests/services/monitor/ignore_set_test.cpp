// The ignore policy of a project root: built-in globs, the root's gitignore rules and the files
// that define them.
#include "services/monitor/ignore_set.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

using testing::write_text;

// Writes ignore files into a temporary root, builds the ignore set from them once and asks it
// about paths. The tables of paths go through one shared checker, which compares the answer for
// each path and kind with the expected one. Tests that look at warnings start their log capture
// before the set is built, because the warnings come from the building and not from the later
// questions. The last two tests leave the set aside and check which files define the policy and
// which folder names are skipped.
struct IgnoreCase {
    const char* path;
    bool is_dir;
    bool ignored;
};

// The checks are EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The
// trace names the kind as well as the path, since a table may hold the same path twice: "logs" is
// listed once as a file and once as a folder, with opposite answers.
void expect_ignored(const IgnoreSet& set, const std::vector<IgnoreCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.is_dir ? " (folder)" : " (file)"));
        EXPECT_EQ(is_ignored(set, c.path, c.is_dir), c.ignored);
    }
}

TEST(IgnoreSet, BuiltInGlobsAreCaseSensitiveAndCrossFolders) {
    testing::TempFolder root("ignore");
    // The root is empty here, so the built-in globs alone decide. They differ from gitignore rules
    // in two ways that the table pins: "img/logo.PNG" is not caught although "img/logo.png" is,
    // and the absolute "/abs/node_modules/x" is caught.
    const auto set = build_ignore_set(root.path());
    expect_ignored(set, {
                            {"node_modules", true, true},
                            {"web/node_modules/react/index.js", false, true},
                            {"node_modules/y.js", false, true},
                            {"target", false, true},  // a plain file of that name too
                            {".git/HEAD", false, true},
                            {"img/logo.png", false, true},
                            {"img/logo.PNG", false, false},
                            {"/abs/node_modules/x", false, true},
                            {"./src/main.rs", false, false},
                            {"", false, false},
                            {"./", false, false},
                            {"././", true, false},
                            {"src/m.c", false, false},
                        });
}

TEST(IgnoreSet, RootGitignoreAndExcludeApplyWithAncestorsFirst) {
    testing::TempFolder root("ignore");
    // The order of the lines matters: "*.log" ignores "keep.log" and the later "!keep.log" takes
    // it back. The unclosed bracket in "[abc" does not void the line; it is expected to match a
    // file of exactly that name.
    write_text(root / ".gitignore", "*.log\n!keep.log\nlogs/\nout/\nbuild.LOG\n[abc\n");
    write_text(root / ".git/info/exclude", "secret.txt\n");
    write_text(root / "sub/.gitignore", "*.c\n");
    const auto set = build_ignore_set(root.path());
    expect_ignored(set, {
                            {"a.LOG", false, true},  // rules ignore case
                            {"deep/a.log", false, true},
                            {"keep.log", false, false},
                            {"out/keep.log", false, true},  // the ignored ancestor wins over "!keep.log"
                            {"logs/x.txt", false, true},
                            {"logs", false, false},  // a folder rule does not catch a plain file
                            {"logs", true, true},
                            {"build.log", false, true},
                            {"[abc", false, true},
                            {"secret.txt", false, true},
                            {"sub/m.c", false, false},  // nested .gitignore files are not read
                            {"/abs/path/file.log", false, false},  // rules never apply to absolute paths
                            {"src/m.c", false, false},
                            {".claude/CLAUDE.md", false, false},
                        });
}

TEST(IgnoreSet, UnparsableLinesAreReportedAndTheRestKept) {
    testing::TempFolder root("ignore");
    // The broken line comes first, so that the "*.tmp" answer below shows that reading goes on
    // after it.
    write_text(root / ".gitignore", "{unclosed\n*.tmp\n");
    logging::Capture capture;
    const auto set = build_ignore_set(root.path());
    EXPECT_TRUE(is_ignored(set, "a.tmp", false));
    EXPECT_EQ(capture.find("ignore file has lines that could not be parsed").size(), 1u);
}

TEST(IgnoreSet, OnlyTheFirstRulesOfAHugeIgnoreFileApplyAndAWarnSaysSo) {
    kestrune::testing::TempFolder root("ignore");
    // Comments and blank lines are free; the rule lines after the budget are not compiled.
    std::string text = "# generated\n\n";
    // The names count from 0, so with a budget of 5000 the last rule that applies is skip4999 and
    // the first one dropped is skip5000. The rules end in a slash and match folders, which is why
    // the checks below ask about a file inside such a folder.
    for (std::size_t i = 0; i < kMaxIgnoreRules + 100; ++i) text += "skip" + std::to_string(i) + "/\n";
    write_text(root / ".gitignore", text);
    write_text(root / ".git/info/exclude", "# comments only\nexcluded/\n");
    logging::Capture capture;
    const auto set = build_ignore_set(root.path());
    EXPECT_TRUE(is_ignored(set, "skip0/a.txt", false));
    EXPECT_TRUE(is_ignored(set, "skip" + std::to_string(kMaxIgnoreRules - 1) + "/a.txt", false));
    EXPECT_FALSE(is_ignored(set, "skip" + std::to_string(kMaxIgnoreRules) + "/a.txt", false));
    // The budget is spent: the exclude file's rule no longer applies, and both files are named.
    EXPECT_FALSE(is_ignored(set, "excluded/a.txt", false));
    // The limits are written out as literals here, while the loop above uses the constant, so a
    // changed limit has to be carried into these messages too.
    const auto warned = capture.find("ignore file too large: only its first 5000 rules apply (limits: 524288 bytes per file, 5000 rules per project)");
    ASSERT_EQ(warned.size(), 1u);
    // The exclude file is read after .gitignore has used up the shared budget, so its own count is
    // 0 of its one rule.
    EXPECT_EQ(capture.find("ignore file too large: only its first 0 rules apply (limits: 524288 bytes per file, 5000 rules per project)").size(), 1u);
}

TEST(IgnoreSet, AnIgnoreFileOverTheByteLimitEndsAtItsLastWholeLine) {
    kestrune::testing::TempFolder root("ignore");
    // Few rules, many bytes: a long comment fills the file past the limit, the rule after it is cut.
    std::string text = "kept/\n#" + std::string(kMaxIgnoreFileBytes, 'x') + "\nlost/\n";
    // The first rule and the "#" take 7 bytes, so the limit of 524288 bytes falls inside the run
    // of x. The last whole line before that point is "kept/", and "lost/" is never reached.
    write_text(root / ".gitignore", text);
    logging::Capture capture;
    const auto set = build_ignore_set(root.path());
    EXPECT_TRUE(is_ignored(set, "kept/a.txt", false));
    EXPECT_FALSE(is_ignored(set, "lost/a.txt", false));
    // The count is 1 because the cut comment does not count as a rule.
    EXPECT_EQ(capture.find("ignore file too large: only its first 1 rules apply (limits: 524288 bytes per file, 5000 rules per project)").size(), 1u);
}

TEST(IgnoreSet, MissingOrFolderIgnoreFilesAreSkippedSilently) {
    testing::TempFolder root("ignore");
    // A folder takes the place of .gitignore and .git/info/exclude does not exist, so one build
    // covers both ways of having no file to read.
    std::filesystem::create_directories(root / ".gitignore");
    logging::Capture capture;
    const auto set = build_ignore_set(root.path());
    // This list holds the rules from ignore files, so it is empty here even though the built-in
    // globs still apply.
    EXPECT_TRUE(set.gitignore.empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST(IgnorePolicyFile, OnlyTheRootsTwoIgnoreFiles) {
    testing::TempFolder root("ignore");
    write_text(root / ".gitignore");
    write_text(root / ".git/info/exclude");
    // The link points back at the root itself, so "alias/.gitignore" is another spelling of the
    // root's own file. A plain comparison of path texts would miss it.
    std::filesystem::create_directory_symlink(root.path(), root / "alias");
    struct Case {
        std::filesystem::path path;
        bool expected;
    };
    const Case cases[] = {
        {root / ".gitignore", true},
        {root / ".git/info/exclude", true},
        {root / "alias/.gitignore", true},  // the same file once resolved
        {root / "sub/.gitignore", false},
        {root / "exclude", false},
        {root / ".git/info/other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(is_ignore_policy_file(c.path, root.path()), c.expected);
    }
}

TEST(SkippedDirNames, DefaultsPlusExtrasOnceEach) {
    // The count is pinned, so adding or removing a default name means changing this number and the
    // 36 below.
    EXPECT_EQ(default_ignored_dirs().size(), 35u);
    EXPECT_TRUE(default_ignored_dirs().contains("~"));
    EXPECT_EQ(skipped_dir_names({}), default_ignored_dirs());
    // "node_modules" is already a default and adds nothing, while "generated" is new: 35 + 1 = 36.
    const auto names = skipped_dir_names({"node_modules", "generated"});
    EXPECT_EQ(names.size(), 36u);
    EXPECT_TRUE(names.contains("generated"));
}

}  // namespace
}  // namespace kestrune::services::monitor
