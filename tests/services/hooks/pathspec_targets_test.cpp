#include "services/hooks/pathspec_targets.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::hooks {
namespace {

// `:(attr:…)` takes the files whose attributes meet it, as git reads them from the repository's
// .gitattributes files (a folder's own among them), info/attributes and macros: the files an
// agent's `git checkout -- <pathspec>` is said to put back are those git itself puts back, from
// the top and after a `cd` into a folder (where `git ls-files` lists none for an `attr:` without a
// pattern, though checkout puts them back).
TEST(PathspecTargets, AttrMagicTakesTheFilesGitPutsBackForEachAttributeForm) {
    kestrune::testing::TempFolder folder("pathspec-attr");
    kestrune::testing::GitRepo repo(folder.path() / "repo");
    repo.write(".gitattributes", "*.txt text eol=lf\n*.bin binary\n*.md diff=markdown\nnotes.md -text\n");
    repo.write("docs/.gitattributes", "*.txt -diff\n");
    repo.write(".git/info/attributes", "local.dat export-ignore\n");
    const std::vector<std::string> tracked = {".gitattributes", "a.txt",      "b.bin",     "c.md",
                                              "docs/.gitattributes", "docs/d.txt", "docs/e.md", "local.dat",
                                              "notes.md",       "plain.dat"};
    for (const std::string& file : tracked)
        if (!file.ends_with(".gitattributes")) repo.write(file, "content\n");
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
    for (const std::string folder : {"", "docs"}) {
        for (const std::string& pathspec : pathspecs) {
            // Every file changed (a comment line keeps the attributes files' meaning), then git's checkout.
            for (const std::string& file : tracked) std::ofstream(repo.dir() / file, std::ios::app) << "# changed\n";
            repo.git("-C '" + (folder.empty() ? "." : folder) + "' checkout -- '" + pathspec + "' 2>/dev/null || true");
            std::vector<std::string> put_back;
            const std::string still_changed = "\n" + repo.git("diff --name-only") + "\n";
            for (const std::string& file : tracked)
                if (still_changed.find("\n" + file + "\n") == std::string::npos) put_back.push_back(file);
            repo.git("checkout -q -- .");
            const std::string cd = folder.empty() ? "" : "cd " + folder + " && ";
            auto targets = pathspec_targets(roots, top, top, cd + "git checkout -- '" + pathspec + "'", 100);
            std::sort(targets.begin(), targets.end());
            EXPECT_EQ(targets, put_back) << pathspec << " in '" << folder << "'";
        }
    }
}

}  // namespace
}  // namespace kestrune::services::hooks
