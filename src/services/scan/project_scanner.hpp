// The project scan: reads a project folder once, without the database, in ten fixed stages
// (manifests, configs, docs, agent_instructions, structure, schemas, environment, directory_tree,
// framework_entry_points, ci_workflows), drops agents' artefacts from what it found and reports
// what is missing as gaps. Synchronous and blocking: callers run it on the blocking pool.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/app_error.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::services::scan {

// `extra_patterns`: agent-artefact paths beyond the built-in list, each a literal path prefix or,
// holding '*', a glob (globs take effect only in the final filter). Fails only when the route or
// CI stage does.
Result<ProjectScan> scan_project(const std::filesystem::path& root, std::span<const std::string> extra_patterns);

// The line closing a directory tree that reached its size cap.
inline constexpr std::string_view kTreeTruncatedLine =
    "\u2026 (tree truncated \u2014 use file_mapping or glob queries for the full view)\n";

}  // namespace kestrune::services::scan
