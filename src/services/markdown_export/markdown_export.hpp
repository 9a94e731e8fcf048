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
// content did not change is left alone. Files are never deleted here.
//
// Runs on the caller's thread and connection, under the lock the caller holds (the post-commit
// effects of the local-write road).
#pragma once

#include <filesystem>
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

}  // namespace kestrune::services::markdown_export
