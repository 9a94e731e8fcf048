#include "services/hooks/pathspec_targets.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::hooks {
namespace {

// `:(attr:…)` takes the files whose attributes meet it, as git reads them from the repository's
// .gitattributes files (a folder's own among them), info/attributes and macros: what an agent's
// `git checkout -- <pathspec>` puts back is exactly what `git ls-files -- <pathspec>` lists.
TEST(PathspecTargets, AttrMagicTakesTheFilesGitListsForEachAttributeForm) {
    kestrune::testing::TempFolder folder("pathspec-attr");
    kestrune::testing::GitRepo repo(folder.path() / "repo");
    repo.write(".gitattributes", "*.txt text eol=lf\n*.bin binary\n*.md diff=markdown\nnotes.md -text\n");
    repo.write("docs/.gitattributes", "*.txt -diff\n");
    repo.write(".git/info/attributes", "local.dat export-ignore\n");
    for (const char* file : {"a.txt", "b.bin", "c.md", "notes.md", "plain.dat", "local.dat", "docs/d.txt", "docs/e.md"}) {
        repo.write(file, "content\n");
    }
    repo.commit_all("files");
    const std::string top = repo.dir().string();
    const ProjectRootPaths roots{top, top};
    const std::vector<std::string> pathspecs = {
        ":(attr:text)",               // set
        ":(attr:-diff)",              // unset, by a folder's own file and by the binary macro
        ":(attr:!text)",              // unspecified
        ":(attr:diff=markdown)",      // a value
        ":(attr:eol=lf)*.txt",        // a value and a pattern
        ":(attr:-diff)*.txt",         // unset and a pattern
        ":(attr:text -diff)",         // two requirements, both met
        ":(attr:export-ignore)",      // from info/attributes
        ":(exclude,attr:text)",       // excluded by an attribute
        ":(attr:-text)docs",          // none meets it
        ":(glob,attr:!diff)**/*.md",  // glob and unspecified
    };
    for (const std::string& pathspec : pathspecs) {
        std::vector<std::string> listed;
        std::istringstream lines(repo.git("ls-files -- '" + pathspec + "'"));
        for (std::string line; std::getline(lines, line);) listed.push_back(line);
        auto targets = pathspec_targets(roots, top, top, "git checkout -- '" + pathspec + "'", 100);
        std::sort(targets.begin(), targets.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(targets, listed) << pathspec;
    }
}

}  // namespace
}  // namespace kestrune::services::hooks
