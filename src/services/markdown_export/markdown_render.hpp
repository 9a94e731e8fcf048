// The text of each markdown export file, built from rows alone: no database, no files. Every line
// ends with a single "\n"; the files are derived output, rewritten whole and never read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/hooks.hpp"
#include "db/queries/markdown_export.hpp"

namespace kestrune::services::markdown_export {

// One markdown table cell: "|" becomes "\|", a line feed a space, a carriage return is dropped.
std::string escape_table_cell(std::string_view text);

// Appends a JSON array as one "- item" line per element (a string as itself, anything else as
// compact JSON), "_None._" for an empty array, or the text itself when it is not a JSON array.
void append_json_list(std::string& out, std::string_view json_text);

// Letters and digits of any script kept (only A-Z lower-cased), every other run one "-", none at
// either end; "phase" when nothing is left.
std::string phase_slug(std::string_view name);
// "<order, at least two digits>-<slug>.md"; a negative order keeps its sign ("-5-x.md").
std::string phase_file_name(std::int64_t order, std::string_view name);

// A phase's tasks in the order read.
using PhaseTasks = std::vector<const db::queries::ExportTaskRow*>;

std::string render_project_md(const db::queries::ExportProjectRow& project,
                              const std::vector<db::queries::ExportPhaseRow>& phases);
std::string render_phase_md(const db::queries::ExportPhaseRow& phase, const PhaseTasks& tasks);
std::string render_decisions_md(const std::vector<db::queries::ExportDecisionRow>& decisions);
std::string render_hooks_md(const std::vector<db::queries::Hook>& hooks);
std::string render_context_nodes_md(const std::vector<db::queries::ExportContextNodeRow>& nodes);

}  // namespace kestrune::services::markdown_export
