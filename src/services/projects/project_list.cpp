#include "services/projects/project_list.hpp"

#include <filesystem>

#include "db/lock_guard.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/side_reader.hpp"
#include "logging/log.hpp"
#include "services/projects/folder_probe.hpp"
#include "util/text.hpp"

namespace kestrune::services::projects {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::project";
constexpr char kCursorSeparator = '_';  // never part of a creation time

// Each project's folder: its repository connection's, else its registry row's. A lookup that
// fails leaves the project listed as "registered" (logged), as a failed reach always is. Whether
// the project is shared is read with the page; a failed read lists it as not shared.
struct FolderLookup {
    std::optional<std::string> root;
    bool failed = false;
    bool shared = false;
};

struct PageRead {
    std::vector<db::queries::ProjectRecord> projects;
    std::vector<FolderLookup> folders;
};

void note_unresolved(const db::queries::ProjectRecord& project, FolderLookup& found, const std::string& error) {
    logging::warn(kTarget, "project reach unresolved; listed as registered", {{"project_id", project.id}, {"error", error}});
    found.failed = true;
}

// The page and what the main database says of each project's folder, in one go.
Result<PageRead> read_page(db::Connection& connection, std::uint32_t page_size, const std::optional<std::string>& after,
                           const std::optional<std::string>& owner) {
    std::optional<db::queries::ProjectPageKey> key;
    if (after) key = decode_project_cursor(*after);
    auto page = db::queries::list_project_page(connection, page_size, key, owner);
    if (!page) return fail(page.error());
    PageRead read{std::move(*page), {}};
    read.folders.resize(read.projects.size());
    for (std::size_t i = 0; i < read.projects.size(); ++i) {
        const auto& project = read.projects[i];
        if (auto shared = db::queries::project_is_synced(connection, project.id)) read.folders[i].shared = *shared;
        else logging::warn(kTarget, "project sharing unresolved; listed as not shared",
                           {{"project_id", project.id}, {"error", shared.error().to_string()}});
        auto path = db::queries::repo_connection_path(connection, project.id);
        if (!path) note_unresolved(project, read.folders[i], path.error().to_string());
        else read.folders[i].root = std::move(*path);
    }
    return read;
}

// Beside the writers' lock when there is a reader: the page never queues behind a long write
// (a topology pass's batches). A poisoned lock answers its error, as every other read does.
Result<PageRead> read_page_beside(db::DbMutex& db, db::SideReader* reader, const char* holder, std::uint32_t page_size,
                                  const std::optional<std::string>& after, const std::optional<std::string>& owner) {
    return db::read_beside(db, reader, holder,
                           [&](db::Connection& connection) { return read_page(connection, page_size, after, owner); });
}

// The folders of projects without a repository connection, from the registry.
void lookup_registered_folders(const RegistryHandle& registry, PageRead& page) {
    if (!registry) return;
    auto held = registry->lock();
    for (std::size_t i = 0; i < page.projects.size(); ++i) {
        auto& found = page.folders[i];
        if (found.failed || found.root) continue;
        if (!held) {
            note_unresolved(page.projects[i], found, std::string(core::kPoisonedLockText));
            continue;
        }
        if (!**held) break;
        auto path = db::queries::registry_project_path(***held, page.projects[i].id);
        if (!path) note_unresolved(page.projects[i], found, path.error().to_string());
        else found.root = std::move(*path);
    }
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

Result<ProjectPage> list_projects(db::DbMutex& db, db::SideReader* reader, const RegistryHandle& registry,
                                  const char* holder, std::uint32_t page_size, const std::optional<std::string>& after,
                                  const std::optional<std::string>& owner) {
    // The extra project beyond the page is resolved too, as the page once did; it costs one
    // listing among many that run at once.
    auto read = read_page_beside(db, reader, holder, page_size, after, owner);
    if (!read) return fail(read.error());
    lookup_registered_folders(registry, *read);
    auto& projects = read->projects;
    const auto& folders = read->folders;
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
