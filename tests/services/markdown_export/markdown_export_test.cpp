// The markdown export against real rows: which folder each project gets, that a link never leads a
// write out of the project's root, and that a database error writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/connection.hpp"
#include "logging/log.hpp"
#include "integrations/gitignore_entries.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "support/git_repo.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::markdown_export {
namespace {

namespace fs = std::filesystem;
using sync::MarkdownExport;

// Binary mode keeps line endings as written, so the comparisons below are byte for byte. A file
// that cannot be opened reads as an empty string, which makes a text check fail rather than throw.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below `folder`, relative, sorted.
std::vector<std::string> files_below(const fs::path& folder) {
    // The walk uses the error-code forms, so a folder that does not exist gives an empty list
    // instead of an exception. An error halfway ends the walk with the names gathered so far.
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Only regular files are listed, so an empty folder left behind does not show up in a
        // comparison. Names keep their subfolder, as in "phases/01-set-up.md".
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).string());
    }
    // Directory iteration has no specified order. Sorting lets the tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Project ids of their own: roots that other tests remembered for "P" stay remembered all run long.
class MarkdownExportTest : public ::testing::Test {
protected:
    // The database lies beside the data folder, not in it, so a test can remove the whole data
    // folder between cases and still read its rows.
    MarkdownExportTest() : folder_("mdexport"), db_(testing::migrated_main_db(folder_ / "kestrune.db")) {
        fs::create_directories(data_dir());
        // Both projects get a phase named "Set Up" with order 1, hence the same file name,
        // 01-set-up.md. Only separate project folders keep the two files apart.
        exec("INSERT INTO project (id, name, goal_statement, tech_stack) VALUES "
             "('md-P', 'Demo', 'Ship', '{\"lang\":\"C++\"}'), ('md-Q', 'Other', 'Else', '{}')");
        exec("INSERT INTO phase (id, project_id, name, phase_order, status) VALUES "
             "('PH1', 'md-P', 'Set Up', 1, 'active'), ('PH2', 'md-P', 'Build', 2, 'pending'), ('QPH', 'md-Q', 'Set Up', 1, 'pending')");
        // T2 is inserted before T1 but has the higher task_order, so a test can tell task order
        // from insertion order. The pipe in T1's spec would break a table row if it were not
        // escaped.
        exec("INSERT INTO task (id, phase_id, name, status, spec, task_order) VALUES "
             "('T2', 'PH1', 'Second', 'pending', 'b', 2), ('T1', 'PH1', 'First', 'done', 'a|z', 1), "
             "('QT', 'QPH', 'Q task', 'pending', '', 1)");
        exec("INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('D1', 'md-P', 'Use SQLite', 'user')");
        exec("INSERT INTO hook (id, project_id, name, trigger_event, action) VALUES ('H1', 'md-P', 'fmt', 'post_tool', 'x')");
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
             "('N1', 'md-P', 'Rules', 'rule', 'project', 'Be kind.')");
    }

    // ASSERT_TRUE needs a function that returns void, which is why the constructor seeds through
    // this helper. A failure returns from the helper only; the calling test runs on, with the
    // failure recorded.
    void exec(std::string_view sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // Gives the project a folder of its own through a repo_connection row. From then on its
    // exports go to `root`/.kestrune instead of the data folder.
    void link_root(const std::string& project, const fs::path& root) {
        auto done = db_.execute("INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)", project, root.string());
        ASSERT_TRUE(done) << done.error();
    }
    // Hands back the plain result, for tests that expect a failure and look at its kind. Tests
    // that expect success use exported().
    Result<void> run(MarkdownExport part, const std::string& project) {
        return export_markdown(db_, data_dir(), part, project);
    }
    // Whether the export succeeded; a failure shows its error.
    ::testing::AssertionResult exported(MarkdownExport part, const std::string& project) {
        const auto done = run(part, project);
        if (done) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << done.error();
    }
    fs::path data_dir() const { return folder_ / "data"; }

    // Declared before db_ because members are built in this order and destroyed in reverse: the
    // folder exists when the database is opened in it, and outlives the connection.
    testing::TempFolder folder_;
    db::Connection db_;
};

TEST_F(MarkdownExportTest, WithoutAFolderEachProjectGetsItsOwnUnderTheDataFolder) {
    ASSERT_TRUE(exported(MarkdownExport::Full, "md-P"));
    ASSERT_TRUE(exported(MarkdownExport::Full, "md-Q"));
    const fs::path p = data_dir() / "exports-md" / "md-P";
    EXPECT_EQ(files_below(p), (std::vector<std::string>{"context-nodes.md", "decisions.md", "hooks.md",
                                                        "phases/01-set-up.md", "phases/02-build.md", "project.md"}));
    // The whole file is compared, so section order and blank lines count too. The project row sets
    // no constraints or non-goals, which show as _None._, and PH1 is the current phase because its
    // status is active.
    EXPECT_EQ(slurp(p / "project.md"),
              "# Demo\n\n## Goal\n\nShip\n\n## Tech Stack\n\n- **lang**: C++\n\n## Constraints\n\n_None._\n\n"
              "## Non-Goals\n\n_None._\n\n## Current Phase\n\n**Set Up** (phase 1)\n\n");
    // Tasks in task order, the spec cell escaped.
    EXPECT_NE(slurp(p / "phases/01-set-up.md").find("| First | done | a\\|z |\n| Second | pending | b |\n"),
              std::string::npos);
    // The hook row sets neither priority nor active, so the cell values 0 and true come from the
    // defaults.
    EXPECT_NE(slurp(p / "hooks.md").find("| fmt | x | 0 | true |"), std::string::npos);
    EXPECT_NE(slurp(p / "decisions.md").find("## Use SQLite"), std::string::npos);
    EXPECT_NE(slurp(p / "context-nodes.md").find("### Rules [rule]"), std::string::npos);

    // The other project's same-named phase file stays apart.
    const fs::path q = data_dir() / "exports-md" / "md-Q";
    EXPECT_NE(slurp(q / "phases/01-set-up.md").find("| Q task |"), std::string::npos);
    EXPECT_EQ(slurp(q / "project.md").substr(0, 8), "# Other\n");
    // The .kestrune level belongs to a project's own folder only. Under the data folder the files
    // lie directly in exports-md/<project id>.
    EXPECT_FALSE(fs::exists(data_dir() / ".kestrune"));
}

TEST_F(MarkdownExportTest, EachPartWritesOnlyItsFiles) {
    struct Case {
        MarkdownExport part;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {MarkdownExport::PhaseFiles, {"phases/01-set-up.md", "phases/02-build.md"}},
        {MarkdownExport::HooksFile, {"hooks.md"}},
        {MarkdownExport::DecisionsFile, {"decisions.md"}},
    };
    for (const auto& c : cases) {
        // Starting each case without a data folder keeps the previous part's files out of the
        // comparison, and also makes the export create its folders itself.
        fs::remove_all(data_dir());
        ASSERT_TRUE(exported(c.part, "md-P"));
        EXPECT_EQ(files_below(data_dir() / "exports-md" / "md-P"), c.files);
    }
}

// The copy under the data folder goes once the whole plan stands in the project's own folder; a
// part of the plan, or a whole one that had to skip a refused target there, leaves it.
TEST_F(MarkdownExportTest, TheCopyUnderTheDataFolderGoesOnceTheProjectsFolderHoldsTheWholePlan) {
    struct Case {
        const char* label;
        MarkdownExport part;
        bool phases_link;
        bool copy_stays;
    };
    // Only the first case may remove the copy. In the second the project's folder holds just the
    // phase files, and in the third the phase files could not be written there, so the copy is
    // still the only complete plan.
    const std::vector<Case> cases = {
        {"the whole plan", MarkdownExport::Full, false, false},
        {"the phase files alone", MarkdownExport::PhaseFiles, false, true},
        {"the whole plan with a link for its phases folder", MarkdownExport::Full, true, true},
    };
    const fs::path root = folder_ / "repo";
    const fs::path copy = data_dir() / "exports-md" / "md-P";
    for (const auto& c : cases) {
        // Without this the row from the previous round would send the first export straight to the
        // project's folder, and there would be no copy whose fate could be checked.
        exec("DELETE FROM repo_connection");
        fs::remove_all(root);
        fs::remove_all(data_dir());
        ASSERT_TRUE(exported(MarkdownExport::Full, "md-P")) << c.label;
        ASSERT_TRUE(fs::exists(copy / "project.md")) << c.label;
        fs::create_directories(root / ".kestrune");
        if (c.phases_link) {
            fs::create_directories(folder_ / "elsewhere");
            // The link has to stand before the second export, so that the export finds it where it
            // wants its phases folder.
            fs::create_directory_symlink(folder_ / "elsewhere", root / ".kestrune" / "phases");
        }
        link_root("md-P", root);
        // This second export is the one under test: the project now has a folder, so the files go
        // there and the copy is either removed or kept.
        ASSERT_TRUE(exported(c.part, "md-P")) << c.label;
        EXPECT_EQ(fs::exists(copy), c.copy_stays) << c.label;
    }
    // Nothing was written through the phases link. The folder exists here because the last case
    // created it; is_empty would throw otherwise.
    EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));
}

TEST_F(MarkdownExportTest, AKnownFolderGetsTheExportInItsKestruneFolder) {
    const fs::path root = folder_ / "repo";
    fs::create_directories(root);
    link_root("md-P", root);
    ASSERT_TRUE(exported(MarkdownExport::Full, "md-P"));
    EXPECT_EQ(slurp(root / ".kestrune" / "project.md").substr(0, 7), "# Demo\n");
    EXPECT_TRUE(fs::exists(root / ".kestrune" / "phases" / "02-build.md"));
    // A project whose folder is known from the start gets no copy under the data folder at all.
    EXPECT_FALSE(fs::exists(data_dir() / "exports-md"));

    // A rename rewrites the file in place; no temporary file is left beside it.
    exec("UPDATE project SET name = 'Renamed' WHERE id = 'md-P'");
    ASSERT_TRUE(exported(MarkdownExport::Full, "md-P"));
    EXPECT_EQ(slurp(root / ".kestrune" / "project.md").substr(0, 10), "# Renamed\n");
    for (const auto& name : files_below(root / ".kestrune")) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A folder the project left loses the plan, not the developer's own file beside it, and rows read
// before the project left write nothing there any more.
TEST_F(MarkdownExportTest, AFolderTheProjectLeftKeepsOnlyTheDevelopersOwnFiles) {
    const fs::path root = folder_ / "left";
    fs::create_directories(root);
    link_root("md-P", root);
    ASSERT_TRUE(exported(MarkdownExport::Full, "md-P"));
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // on disk before the folder is cleaned.
    std::ofstream(root / ".kestrune" / "notes.md") << "mine\n";
    std::ofstream(root / ".kestrune" / "phases" / "my-list.md") << "mine too\n";

    // The repo_connection row is left in place on purpose for the step below: the database still
    // names this folder although the project has been taken out of it.
    remove_from_left_folder("md-P", root);
    // The phases folder survives because my-list.md is still in it; the generated phase files
    // beside it are gone.
    EXPECT_EQ(files_below(root / ".kestrune"), (std::vector<std::string>{".gitignore", "notes.md", "phases/my-list.md"}));
    EXPECT_EQ(slurp(root / ".kestrune" / "notes.md"), "mine\n");

    // The export still reads the old path from the row. It reports success, yet must not bring the
    // removed phase files back.
    ASSERT_TRUE(exported(MarkdownExport::PhaseFiles, "md-P"));
    EXPECT_FALSE(fs::exists(root / ".kestrune" / "phases" / "01-set-up.md"));
}

TEST_F(MarkdownExportTest, TheExportFolderIsKeptOutOfGitWithoutTouchingTheDevelopersGitignore) {
    const fs::path root = folder_ / "repo";
    testing::GitRepo repo(root);
    repo.write("app.py", "print(1)\n");
    repo.commit_all("start");
    link_root("md-P", root);
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the root .gitignore; none: no such file
        std::optional<std::string> after;
    };
    // In the third case the marker line and the entry under it are both removed, which leaves
    // "build/\n". In the fourth the same entry without the marker is the developer's own and
    // stays.
    const Case cases[] = {
        {"no .gitignore: none is made", std::nullopt, std::nullopt},
        {"the developer's lines stay as they are", "build/\n", "build/\n"},
        {"an earlier run's managed entry is taken out again", "build/\n# kestrune-managed\n.kestrune/\n", "build/\n"},
        {"the developer's own line for the folder stays", ".kestrune/\n", ".kestrune/\n"},
    };
    for (const auto& c : cases) {
        // Removing a file that is not there is no error for fs::remove, so the first round needs
        // no check.
        fs::remove(root / ".gitignore");
        if (c.before) std::ofstream(root / ".gitignore", std::ios::binary) << *c.before;
        // The developer's .gitignore is tracked as it stands before the export.
        repo.commit_all("gitignore as the developer left it");
        // One small part and then the whole plan: each must leave .gitignore in the expected
        // state, and the second run also shows that a file already in that state is not changed
        // again.
        for (MarkdownExport part : {MarkdownExport::DecisionsFile, MarkdownExport::Full}) {
            ASSERT_TRUE(exported(part, "md-P")) << c.name;
            if (c.after) {
                EXPECT_EQ(slurp(root / ".gitignore"), *c.after) << c.name;
            } else {
                EXPECT_FALSE(fs::exists(root / ".gitignore")) << c.name;
            }
            // The folder's own .gitignore ignores everything in it, itself included.
            EXPECT_EQ(slurp(root / ".kestrune" / ".gitignore"), integrations::kProgramFolderGitignoreText) << c.name;
            // In the managed-entry case the export itself changes a tracked file, so git rightly
            // reports it. In the other cases the status must be empty, and listing every untracked
            // file would reveal any export file that is not ignored.
            if (c.before == c.after) {
                EXPECT_EQ(repo.git("status --porcelain --untracked-files=all"), "") << c.name;
            }
        }
    }
    // Without a project folder nothing is written but the export under the data folder.
    ASSERT_TRUE(exported(MarkdownExport::Full, "md-Q"));
    EXPECT_FALSE(fs::exists(data_dir() / ".gitignore"));
}

TEST_F(MarkdownExportTest, LinksOutOfTheRootAreRefusedAndNothingIsWrittenOutside) {
    const fs::path root = folder_ / "repo";
    const fs::path outside = folder_ / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    link_root("md-P", root);

    struct Case {
        std::string label;
        std::function<void()> plant;
    };
    // The links are planted at three depths: the export folder itself, a folder inside it, and a
    // single file. The lambdas only run in the loop, after the leftovers of the previous case are
    // cleared.
    const std::vector<Case> cases = {
        {"the .kestrune folder", [&] { fs::create_directory_symlink(outside, root / ".kestrune"); }},
        {"the phases folder",
         [&] {
             fs::create_directories(root / ".kestrune");
             fs::create_directory_symlink(outside, root / ".kestrune" / "phases");
         }},
        {"a file",
         [&] {
             fs::create_directories(root / ".kestrune");
             std::ofstream(outside / "victim.md") << "mine";
             fs::create_symlink(outside / "victim.md", root / ".kestrune" / "project.md");
         }},
    };
    for (const auto& c : cases) {
        // For a symlink remove_all deletes the link and not what it points to, so the outside
        // folder needs its own reset below.
        fs::remove_all(root / ".kestrune");
        fs::remove_all(outside);
        fs::create_directories(outside);
        c.plant();
        logging::Capture capture;
        // A refused target is skipped with a log record and does not fail the export, so success
        // is expected in all three cases.
        ASSERT_TRUE(exported(MarkdownExport::Full, "md-P")) << c.label;
        EXPECT_FALSE(capture.find("markdown export: refusing unsafe target; skipped").empty()) << c.label;
        const auto written = files_below(outside);
        // victim.md may be there because the last case puts it there itself. Its text is checked
        // next, since a write through the link would keep the name but change the content.
        EXPECT_TRUE(written.empty() || written == std::vector<std::string>{"victim.md"}) << c.label;
        if (fs::exists(outside / "victim.md")) {
            EXPECT_EQ(slurp(outside / "victim.md"), "mine") << c.label;
        }
        // A refusal does not make the export fall back to the folder under the data folder.
        EXPECT_FALSE(fs::exists(data_dir() / "exports-md")) << c.label;
    }
    // With only the file link planted, the other files were still written beside it.
    EXPECT_TRUE(fs::is_regular_file(root / ".kestrune" / "hooks.md"));
    // The link is left as it was, neither followed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(root / ".kestrune" / "project.md"));
}

TEST_F(MarkdownExportTest, AMissingProjectOrABadIdWritesNothing) {
    auto missing = run(MarkdownExport::Full, "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_FALSE(run(MarkdownExport::PhaseFiles, "gone"));
    EXPECT_FALSE(run(MarkdownExport::HooksFile, "gone"));

    // An id that is not one plain name could reach another project's folder.
    exec("INSERT INTO project (id, name, goal_statement) VALUES ('../Q', 'Sneaky', 'g'), ('..', 'Up', 'g')");
    // Both ids have a project row, so the lookup alone would succeed; Invalid rather than NotFound
    // shows that the id itself was refused. Under exports-md, "../Q" would lead to the data
    // folder's Q and ".." to the data folder itself.
    for (const std::string id : {"../Q", ".."}) {
        auto refused = run(MarkdownExport::Full, id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid) << id;
    }
    EXPECT_TRUE(files_below(data_dir()).empty());
}

}  // namespace
}  // namespace kestrune::services::markdown_export
