/*
 * Checks pathspec matching against a small fixed tree of paths. `Pathspecs::read` takes the
 * pathspecs with the folder they are written in and gives either a matcher or nothing, and
 * `listed` runs that matcher over the tree so that whole file lists can be compared. The last test
 * rewrites a pathspec written in a folder into one for the top and requires both to list the same
 * files.
 */
#include "util/glob/pathspec.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::util::glob {
namespace {

// A tracked tree, and what `git ls-files -- <pathspecs>` lists of it run from the folder (git
// 2.39), the exclude-only sets as git checkout reads them: from the top, wherever it runs.
const std::vector<std::string> kTree = {
    "README.md", "docs/index.rst", "docs/patterns/a.rst", "docs/patterns/deep/b.rst", "docs/patterns/deep/C.RST",
    "src/app.py", "sub/*.txt", "sub/f.txt", "sub/g.txt", "top.txt",
};

struct Case {
    // The folder the pathspecs are relative to, without a closing slash; empty means the top of
    // the tree.
    std::string prefix;
    std::vector<std::string> pathspecs;
    // Must follow the order of `kTree`, since the lists are compared element by element.
    std::vector<std::string> listed;
};

std::vector<std::string> listed(const Pathspecs& specs) {
    std::vector<std::string> out;
    for (const auto& path : kTree)
        if (specs.matches(path)) out.push_back(path);
    return out;
}

TEST(Pathspec, EveryMagicMatchesTheFilesGitLists) {
    const std::vector<Case> cases = {
        {"", {"*.md"}, {"README.md"}},
        {"", {"docs/patterns/*.rst"}, {"docs/patterns/a.rst", "docs/patterns/deep/b.rst"}},
        {"", {":(glob)docs/patterns/*.rst"}, {"docs/patterns/a.rst"}},
        {"", {":(glob)**/*.rst"}, {"docs/index.rst", "docs/patterns/a.rst", "docs/patterns/deep/b.rst"}},
        {"", {":(glob)docs/*"}, {"docs/index.rst"}},
        {"", {":(icase)docs/patterns/deep/c.rst"}, {"docs/patterns/deep/C.RST"}},
        {"", {":(icase)*.rst"}, {"docs/index.rst", "docs/patterns/a.rst", "docs/patterns/deep/b.rst", "docs/patterns/deep/C.RST"}},
        {"", {"*.RST"}, {"docs/patterns/deep/C.RST"}},
        {"", {":(literal)sub/*.txt"}, {"sub/*.txt"}},
        {"", {"sub/*.txt"}, {"sub/*.txt", "sub/f.txt", "sub/g.txt"}},
        {"", {"docs/"}, {"docs/index.rst", "docs/patterns/a.rst", "docs/patterns/deep/b.rst", "docs/patterns/deep/C.RST"}},
        {"", {"d*s"}, {}},
        {"", {":(exclude)docs"}, {"README.md", "src/app.py", "sub/*.txt", "sub/f.txt", "sub/g.txt", "top.txt"}},
        {"", {":!*.rst"}, {"README.md", "docs/patterns/deep/C.RST", "src/app.py", "sub/*.txt", "sub/f.txt", "sub/g.txt", "top.txt"}},
        {"", {":^sub", ":^docs"}, {"README.md", "src/app.py", "top.txt"}},
        {"", {"*.txt", ":(exclude)sub/g.txt"}, {"sub/*.txt", "sub/f.txt", "top.txt"}},
        {"", {":/sub/f.txt"}, {"sub/f.txt"}},
        {"", {"sub", ":/!sub/f.txt"}, {"sub/*.txt", "sub/g.txt"}},
        {"", {"sub", ":!/sub/f.txt"}, {"sub/*.txt", "sub/g.txt"}},
        {"", {":(top,icase,literal)SUB/*.TXT"}, {"sub/*.txt"}},
        {"", {":(attr:text)top.txt"}, {"top.txt"}},
        {"", {":"}, {}},
        {"sub", {"f.txt"}, {"sub/f.txt"}},
        {"sub", {":/top.txt"}, {"top.txt"}},
        {"sub", {"../*.md"}, {"README.md"}},
        {"sub", {":(top)docs/index.rst"}, {"docs/index.rst"}},
        {"sub", {"*"}, {"sub/*.txt", "sub/f.txt", "sub/g.txt"}},
        {"sub", {":(glob)*", ":!f.txt"}, {"sub/*.txt", "sub/g.txt"}},
        {"sub", {".", ":^g.txt"}, {"sub/*.txt", "sub/f.txt"}},
        {"sub", {":!f.txt"}, {"README.md", "docs/index.rst", "docs/patterns/a.rst", "docs/patterns/deep/b.rst",
                              "docs/patterns/deep/C.RST", "src/app.py", "sub/*.txt", "sub/g.txt", "top.txt"}},
    };
    for (const auto& c : cases) {
        const auto specs = Pathspecs::read(c.pathspecs, c.prefix);
        // Stops the test before the dereference below when a pathspec set is refused.
        ASSERT_TRUE(specs) << c.pathspecs.front();
        EXPECT_EQ(listed(*specs), c.listed) << "from '" << c.prefix << "': " << testing::PrintToString(c.pathspecs);
    }
}

TEST(Pathspec, WhatGitRefusesMatchesNothing) {
    // In turn: a path that climbs above the top, two magic words that exclude each other, an
    // unknown magic word, and a parenthesis left open. They make `read` give no value, which
    // differs from a valid set that matches no file.
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"../outside"}, {":(glob,literal)*"}, {":(nonsense)f"}, {":(top"}}) {
        EXPECT_FALSE(Pathspecs::read(refused, "")) << refused.front();
    }
}

TEST(Pathspec, APatternWrittenInAFolderMeansTheSameReadFromWhereTheLineStarted) {
    EXPECT_TRUE(is_pathspec_pattern(":/f"));
    EXPECT_TRUE(is_pathspec_pattern("*.md"));
    EXPECT_FALSE(is_pathspec_pattern("docs/a.rst"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"*.txt", ":()sub/*.txt"},
        {":/top.txt", ":/top.txt"},
        {":(top,glob)**/b.rst", ":(top,glob)**/b.rst"},
        {":!f.txt", ":(exclude)sub/f.txt"},
        {":(icase,glob)*.TXT", ":(glob,icase)sub/*.TXT"},
        {"../*.md", ":()sub/../*.md"},
        {":(exclude,attr:text -diff)*.txt", ":(exclude,attr:text -diff)sub/*.txt"},
    };
    for (const auto& [word, seen] : cases) {
        EXPECT_EQ(pathspec_seen_from(word, "sub"), seen);
        // The text comparison alone would not show that the meaning is kept, so the word is read
        // from `sub` and its rewritten form from the top, and their lists must agree.
        const auto there = Pathspecs::read({word}, "sub");
        const auto here = Pathspecs::read({seen}, "");
        ASSERT_TRUE(there && here) << word;
        EXPECT_EQ(listed(*there), listed(*here)) << word;
    }
    // At the top there is no folder to add, so the word comes back untouched, without even the
    // empty `:()`.
    EXPECT_EQ(pathspec_seen_from("*.txt", ""), "*.txt");
}

}  // namespace
}  // namespace kestrune::util::glob
