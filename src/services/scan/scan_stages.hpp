// The stages of a project scan. Each reads the folder below `root` (never following a link,
// keeping its own depth bound), skips paths that `is_ignored_scan_path` refuses for `ignored` and
// agents' artefacts (`monitor::is_agent_artifact_path` with `extra`), and appends its findings to
// `items`. No stage fails: unreadable folders and files are passed over. The driver, `scan_project`,
// calls them in a fixed order and logs "scan stage complete" after each.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/app_error.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::services::scan {

using ArtifactPatterns = std::span<const std::string>;

// Package manifests and language markers: "tech_stack" items.
void scan_manifests(const std::filesystem::path& root, const std::filesystem::path& dir, const IgnoredNames& ignored,
                    ArtifactPatterns extra, std::vector<ScanItem>& items, int depth = 0);

// Tool configuration files.
void scan_configs(const std::filesystem::path& root, const std::filesystem::path& dir, const IgnoredNames& ignored,
                  ArtifactPatterns extra, std::vector<ScanItem>& items, int depth = 0);

// Environment templates: "environment" items.
void scan_environment(const std::filesystem::path& root, const std::filesystem::path& dir,
                      const IgnoredNames& ignored, ArtifactPatterns extra, std::vector<ScanItem>& items,
                      int depth = 0);

// "architecture", "spec" or "doc" for a document's relative path.
std::string_view classify_doc_path(std::string_view relative_path);

// Every document file of a documentation folder and its subfolders.
void scan_docs_folder(const std::filesystem::path& root, const std::filesystem::path& dir,
                      const IgnoredNames& ignored, ArtifactPatterns extra, std::vector<ScanItem>& items,
                      DocFlags& flags, int depth = 0);

// One level into a monorepo package container: its documentation folders and loose documents.
void scan_package_docs(const std::filesystem::path& root, const std::filesystem::path& dir,
                       const IgnoredNames& ignored, ArtifactPatterns extra, std::vector<ScanItem>& items,
                       DocFlags& flags, int depth = 0);

// The well-known documents of nested projects (folders holding a package manifest).
void scan_nested_project_docs(const std::filesystem::path& root, const std::filesystem::path& dir,
                              const IgnoredNames& ignored, ArtifactPatterns extra, std::vector<ScanItem>& items,
                              DocFlags& flags, int depth = 0);

// Agents' instruction and rules files not yet among `seen_lower_paths` (lower-cased source paths).
void scan_agent_instructions(const std::filesystem::path& root, const std::filesystem::path& dir,
                             const IgnoredNames& ignored, ArtifactPatterns extra, std::vector<ScanItem>& items,
                             const std::unordered_set<std::string>& seen_lower_paths, bool& documents_found,
                             int depth = 0);

// Entry points and source layout.
void scan_structure(const std::filesystem::path& root, const std::filesystem::path& dir, const IgnoredNames& ignored,
                    ArtifactPatterns extra, std::vector<ScanItem>& items, int depth = 0);

// One known schema file at `path` ("Prisma", "Drizzle", "OpenAPI" or "Swagger").
void add_schema_file(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view kind,
                     std::vector<ScanItem>& items);

// Schema files found by walking: GraphQL, raw SQL, migrations and the like.
void scan_schemas(const std::filesystem::path& root, const std::filesystem::path& dir, const IgnoredNames& ignored,
                  ArtifactPatterns extra, std::vector<ScanItem>& items, int depth = 0);

// Appends the tree lines of `dir` to `text`; sets `truncated` when the text reached its cap.
void render_directory_tree(const std::filesystem::path& root, const std::filesystem::path& dir,
                           const IgnoredNames& ignored, ArtifactPatterns extra, std::string& text,
                           const std::string& prefix, int depth, bool& truncated);

// File-system routes of web frameworks; logs its own "scan stage complete". Always succeeds.
Result<void> scan_framework_entry_points(const std::filesystem::path& root, const IgnoredNames& ignored,
                                         ArtifactPatterns extra, std::vector<ScanItem>& items);

// CI definitions; logs its own "scan stage complete". Always succeeds.
Result<void> scan_ci_workflows(const std::filesystem::path& root, const IgnoredNames& ignored, ArtifactPatterns extra,
                               std::vector<ScanItem>& items);

}  // namespace kestrune::services::scan
