#include "services/projects/project_list.hpp"

#include <filesystem>

#include "db/lock_guard.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "services/projects/folder_probe.hpp"
#include "util/text.hpp"

namespace kestrune::services::projects {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::project";
constexpr char kCursorSeparator = '_';  // never part of a creation time

// Each project's folder: its repository connection's, else its registry row's. A lookup that
// fails leaves the project listed as "registered" (logged), as a failed reach always is. Whether
// the project is shared is read under the same lock; a failed read lists it as not shared.
struct FolderLookup {
    std::optional<std::string> root;
    bool failed = false;
    bool shared = false;
};

std::vector<FolderLookup> lookup_folders(db::DbMutex& db, const RegistryHandle& registry, const char* holder,
                                         const std::vector<db::queries::ProjectRecord>& projects) {
    std::vector<FolderLookup> found(projects.size());
    const auto failed = [&](std::size_t i, const std::string& error) {
        logging::warn(kTarget, "project reach unresolved; listed as registered",
                      {{"project_id", projects[i].id}, {"error", error}});
        found[i].failed = true;
    };
    {
        auto connection = db::lock_db(db, holder);
        for (std::size_t i = 0; i < projects.size(); ++i) {
            if (!connection) {
                failed(i, connection.error().to_string());
                continue;
            }
            if (auto shared = db::queries::project_is_synced(**connection, projects[i].id)) found[i].shared = *shared;
            else logging::warn(kTarget, "project sharing unresolved; listed as not shared",
                               {{"project_id", projects[i].id}, {"error", shared.error().to_string()}});
            auto path = db::queries::repo_connection_path(**connection, projects[i].id);
            if (!path) failed(i, path.error().to_string());
            else found[i].root = std::move(*path);
        }
    }
    if (!registry) return found;
    auto held = registry->lock();
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (found[i].failed || found[i].root) continue;
        if (!held) {
            failed(i, std::string(core::kPoisonedLockText));
            continue;
        }
        if (!**held) break;
        auto path = db::queries::registry_project_path(***held, projects[i].id);
        if (!path) failed(i, path.error().to_string());
        else found[i].root = std::move(*path);
    }
    return found;
}

}  // namespace

std::string_view folder_reach_name(FolderReach reach) {
    switch (reach) {
        case FolderReach::Registered: return "registered";
        case FolderReach::Unreachable: return "unreachable";
        case FolderReach::Orphan: return "orphan";
    }
    return "registered";
}

std::string encode_project_cursor(const db::queries::ProjectRecord& last) {
    return last.created_at + kCursorSeparator + last.id;
}

db::queries::ProjectPageKey decode_project_cursor(const std::string& cursor) {
    const auto split = cursor.find(kCursorSeparator);
    if (split == std::string::npos) return {cursor, std::nullopt};
    return {cursor.substr(0, split), cursor.substr(split + 1)};
}

Result<ProjectPage> list_projects(db::DbMutex& db, const RegistryHandle& registry, const char* holder,
                                  std::uint32_t page_size, const std::optional<std::string>& after,
                                  const std::optional<std::string>& owner) {
    std::vector<db::queries::ProjectRecord> projects;
    {
        auto connection = db::lock_db(db, holder);
        if (!connection) return fail(connection.error());
        std::optional<db::queries::ProjectPageKey> key;
        if (after) key = decode_project_cursor(*after);
        auto page = db::queries::list_project_page(**connection, page_size, key, owner);
        if (!page) return fail(page.error());
        projects = std::move(*page);
    }

    // The extra project beyond the page is resolved too, as the page once did; it costs one
    // listing among many that run at once.
    const auto folders = lookup_folders(db, registry, holder, projects);
    std::vector<std::filesystem::path> to_probe;
    std::vector<std::size_t> probed_index;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].root) {
            to_probe.emplace_back(*folders[i].root);
            probed_index.push_back(i);
        }
    }
    const auto lists = probe_folders(to_probe);

    ProjectPage page;
    page.data.reserve(projects.size());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        ListedProject item{std::move(projects[i]), FolderReach::Registered, std::nullopt, folders[i].shared};
        if (!folders[i].failed && !folders[i].root) item.reach = FolderReach::Orphan;
        page.data.push_back(std::move(item));
    }
    for (std::size_t k = 0; k < probed_index.size(); ++k) {
        if (lists[k]) continue;
        auto& item = page.data[probed_index[k]];
        item.reach = FolderReach::Unreachable;
        item.root = util::text::to_utf8_lossy(*folders[probed_index[k]].root);
    }
    if (page.data.size() > page_size) {
        page.data.pop_back();
        page.has_more = true;
        page.next_cursor = encode_project_cursor(page.data.back().project);
    }
    return page;
}

}  // namespace kestrune::services::projects
