// The page of projects the page lists, each with how its folder can be reached.
//
// Projects come newest first, keyed on (created_at, id) so that projects made in the same
// millisecond are never skipped between pages. `next_cursor` is "<created_at>_<id>"; a bare
// creation time (the older cursor form) is still taken as `after`, then every project of that
// instant counts as seen. The page and its folders are read in one go on the side reader (under
// the main lock once when there is none), never while folders are listed; each folder listing
// has its own deadline (folder_probe.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/projects.hpp"
#include "services/projects/project_access.hpp"

namespace kestrune::db {
class SideReader;
}

namespace kestrune::services::projects {

enum class FolderReach { Registered, Unreachable, Orphan };
std::string_view folder_reach_name(FolderReach reach);

struct ListedProject {
    db::queries::ProjectRecord project;
    FolderReach reach = FolderReach::Registered;
    std::optional<std::string> root;  // only for Unreachable
    bool shared = false;              // syncs with an organisation (has a sync state)
};

struct ProjectPage {
    std::vector<ListedProject> data;
    std::optional<std::string> next_cursor;
    bool has_more = false;
};

std::string encode_project_cursor(const db::queries::ProjectRecord& last);
db::queries::ProjectPageKey decode_project_cursor(const std::string& cursor);

// `page_size` projects (the caller clamps it) the owner may see, after `after`; read on `reader`
// when given.
Result<ProjectPage> list_projects(db::DbMutex& db, db::SideReader* reader, const RegistryHandle& registry, const char* holder,
                                  std::uint32_t page_size, const std::optional<std::string>& after,
                                  const std::optional<std::string>& owner);

}  // namespace kestrune::services::projects
