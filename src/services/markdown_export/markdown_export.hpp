// The project's plan as markdown files for agents and people to read: project.md, one file per
// phase under phases/, decisions.md, hooks.md and context-nodes.md.
//
// Each project has a folder of its own: `<project root>/.kestrune/` when its folder is known (the
// repository connection on the caller's connection, else the root remembered in this run; the
// registry database is not consulted, so no second lock is taken), else
// `<data dir>/exports-md/<project id>/`. Under a project root nothing is reached through a symbolic
// link: a `.kestrune`, `phases` or file that is a link is refused (logged, skipped) and nothing is
// written outside the root. Every row is read before the first file is touched, so a database error
// writes nothing; each file is replaced through a temporary file and a rename, and a file whose
// content did not change is left alone. A full export that wrote every file into the project's own
// folder removes the project's folder under the data folder, which no reader looks at any more.
// A folder the project left is given its `.kestrune/` back without the plan
// (`remove_from_left_folder`); nothing else is deleted here.
//
// Runs on the caller's thread and connection, under the lock the caller holds (the post-commit
// effects of the local-write road). `prepare_export` and `write_prepared` are its two halves, for a
// writer that reads on a connection of its own and writes the files with no database at hand.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "sync/effect_seams.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::markdown_export {

// `Full` writes every file; the others one file (or the phase files: only the file of `phase_id`
// when one is named, nothing when that phase is gone). A missing project fails with NotFound and
// writes nothing. An empty `data_dir` means there is no fallback folder: a project without a known
// folder is then skipped.
Result<void> export_markdown(db::Connection& db, const std::filesystem::path& data_dir, sync::MarkdownExport part,
                             const std::string& project_id, const std::string& phase_id = {});

// After a folder was linked to the project: the whole plan written into its `.kestrune/` at once
// (and so the copy under the data folder removed). A failure is logged; the link stands.
void export_into_linked_folder(db::Connection& db, const std::filesystem::path& data_dir,
                               const std::string& project_id);

// After the project left the folder `root` (linked to another folder, or deleted): the plan it wrote
// into `root/.kestrune/` goes, so no agent there keeps reading a plan that is no longer this
// folder's. Only the export's own files go, by their names and only as regular files (project.md,
// decisions.md, hooks.md, context-nodes.md, the phase files under phases/ and phases/ once empty);
// the folder's .gitignore only while it holds the program's own text and nothing else is left
// beside it, and `.kestrune/` only once empty. A link is never followed; the developer's own files
// and the program's other notes stay. From then on no export of rows read before the project left
// writes into `root` again, until the project is linked to it anew (`export_into_linked_folder`).
// A failure is logged.
void remove_from_left_folder(const std::string& project_id, const std::filesystem::path& root);

// An export whose rows are read and rendered and whose folder is known, not yet written.
class PreparedExport {
public:
    struct Content;
    explicit PreparedExport(std::unique_ptr<Content> content);
    PreparedExport(PreparedExport&&) noexcept;
    PreparedExport& operator=(PreparedExport&&) noexcept;
    ~PreparedExport();
    const Content& content() const { return *content_; }

private:
    std::unique_ptr<Content> content_;
};

// The reading half of `export_markdown`: every row it needs is read from `db` (one read
// transaction of the caller's, when the rows must agree) and nothing is written. Same failures.
Result<PreparedExport> prepare_export(db::Connection& db, const std::filesystem::path& data_dir,
                                      sync::MarkdownExport part, const std::string& project_id,
                                      const std::string& phase_id = {});

// The writing half: the folder opened and the files written, touching no database. Rows read
// before the project left their folder write nothing there (`remove_from_left_folder`).
Result<void> write_prepared(const PreparedExport& prepared);

}  // namespace kestrune::services::markdown_export
