// Related projects: directional links from a project to at most five other local projects, which
// its session digest lists and its MCP token may act on. A project can be linked only while its
// folder is known (repository connection or registered folder).
//
// Adding checks, in order: both projects exist, no link to itself, not linked already, fewer than
// five links, the related project's folder is known. The folder lookup runs between two holds of
// the main lock, so the duplicate and limit checks run again inside the insert's transaction. A
// change of the links rebuilds the listing project's session digest under the same hold. Safe to
// call from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::services::projects {

inline constexpr std::size_t kMaxRelatedProjects = 5;
inline constexpr std::string_view kRelatedLimitCode = "RELATED_PROJECT_LIMIT";
inline constexpr std::string_view kRelatedNoRepoCode = "RELATED_PROJECT_NO_REPO";

struct RelatedProjectLink {
    std::string project_id;
    std::string name;
    std::optional<std::string> repo_path;  // the folder as text now; none when none is known
};

// A refusal that carries a code of its own for the page (the limit, the missing folder); every
// other failure is a plain `AppError` with `code` unset.
struct RelatedProjectError {
    AppError error;
    std::optional<std::string_view> code;
};

template <typename T>
using RelatedResult = std::expected<T, RelatedProjectError>;

struct RelatedContext {
    std::shared_ptr<db::DbMutex> db;
    monitor::RegistryHandle registry;  // may be null
    std::filesystem::path data_dir;    // the digest's fallback folder
};

// The project's links in the order they were made, each with its folder resolved now.
Result<std::vector<RelatedProjectLink>> list_related_projects(const RelatedContext& context,
                                                              const std::string& project_id);

// Adds the link and answers the project's whole list, the new link last.
RelatedResult<std::vector<RelatedProjectLink>> add_related_project(const RelatedContext& context,
                                                                   const std::string& project_id,
                                                                   const std::string& related_id);

// NotFound "project not found: <id>" for an unknown project, "related project not found: <id>"
// when the link was never made. The link the other way stays.
Result<void> remove_related_project(const RelatedContext& context, const std::string& project_id,
                                    const std::string& related_id);

}  // namespace kestrune::services::projects
