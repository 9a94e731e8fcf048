/*
 * Finds the folder a project is linked to, links a new one, and tells whether the folder can be
 * reached. Resolution asks the main database first and the registry second, and lets go of the
 * first lock before taking the next. Beside the databases, a process-wide map keeps roots in
 * memory; linking a folder updates it, and some lookups use it alone or as a fallback. Reach is
 * worked out by resolving the folder and trying to open it, and a second process-wide set keeps
 * the log to one line per project.
 */
#include "services/monitor/project_root.hpp"

#include <dirent.h>

#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/project_roots.hpp"
#include "db/registry/registry_queries.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::services::monitor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReachTarget = "kestrune_lib::services::project_reach";

// Built at the first call, so it can be used whatever the order in which static objects of the
// program are set up.
core::PoisonMutex<std::unordered_map<std::string, fs::path>>& remembered() {
    static core::PoisonMutex<std::unordered_map<std::string, fs::path>> roots;
    return roots;
}

// Ids are added and never removed, so a project that comes back and is lost again gives no second
// line while the process runs.
core::PoisonMutex<std::set<std::string>>& warned() {
    static core::PoisonMutex<std::set<std::string>> projects;
    return projects;
}

AppError poisoned_main_lock() { return AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)); }

// A null handle, a lock that holds no registry and a project that is not listed all give an empty
// result. Only a poisoned lock or a failed query is an error.
Result<std::optional<fs::path>> registry_path(const RegistryHandle& registry, const std::string& project_id) {
    if (!registry) return std::optional<fs::path>{};
    auto guard = registry->lock();
    if (!guard) return fail(AppError::internal(fmt::format("registry lock poisoned: {}", core::kPoisonedLockText)));
    if (!**guard) return std::optional<fs::path>{};
    auto path = db::queries::registry_project_path(***guard, project_id);
    if (!path) return fail(path.error());
    if (!*path) return std::optional<fs::path>{};
    return std::optional<fs::path>{fs::path(**path)};
}

}  // namespace

void remember_project_root(const std::string& project_id, fs::path root) {
    auto roots = remembered().lock_ignoring_poison();
    (*roots)[project_id] = std::move(root);
}

std::optional<fs::path> remembered_project_root(const std::string& project_id) {
    auto roots = remembered().lock_ignoring_poison();
    // Hands out a copy made under the lock; a reference could change or dangle when another thread
    // links a new folder.
    if (auto it = roots->find(project_id); it != roots->end()) return it->second;
    return std::nullopt;
}

// None means that no root is remembered, which is not the same as false, a remembered root that is
// gone. The map's lock is already released when the disk is asked, so a slow disk does not hold up
// other threads.
std::optional<bool> remembered_root_present(const std::string& project_id) {
    const auto root = remembered_project_root(project_id);
    if (!root) return std::nullopt;
    std::error_code ec;
    // With an error code the call does not throw; a root that cannot be examined counts as not
    // present.
    return fs::is_directory(*root, ec);
}

// The order is that of the hash map, so it is not fixed, and a folder linked to two projects
// appears twice.
std::vector<fs::path> remembered_project_roots() {
    auto roots = remembered().lock_ignoring_poison();
    std::vector<fs::path> out;
    for (const auto& [id, root] : *roots) out.push_back(root);
    return out;
}

Result<std::optional<fs::path>> connected_or_remembered_root(db::Connection& main, const std::string& project_id) {
    auto stored = db::queries::repo_connection_path(main, project_id);
    if (!stored) return fail(stored.error());
    // An empty stored path counts as no connection and falls through to the remembered root.
    if (*stored && !(*stored)->empty()) return std::optional<fs::path>(**stored);
    return remembered_project_root(project_id);
}

Result<std::optional<fs::path>> resolve_project_root(db::DbMutex& main, const RegistryHandle& registry,
                                                     const std::string& project_id) {
    // Declared outside the block so that the path outlives the lock, which ends with the block.
    std::optional<std::string> connected;
    {
        auto held = db::db_lock_guard(main, "project_root::resolve_project_root");
        if (held.poisoned) return fail(poisoned_main_lock());
        auto path = db::queries::repo_connection_path(*held.guard, project_id);
        if (!path) return fail(path.error());
        connected = std::move(*path);
    }
    if (connected) return std::optional<fs::path>{fs::path(*connected)};
    // The registry is read only once the main lock is released.
    return registry_path(registry, project_id);
}

// The path is stored in one place: in the registry if it lists the project, otherwise in the main
// database. The text check comes before any write, so a refused name changes nothing.
Result<void> link_folder(db::DbMutex& main, db::Connection& registry, const std::string& project_id, const fs::path& folder) {
    const std::string text = folder.native();
    if (!util::text::is_valid_utf8(text)) {
        return fail(AppError::invalid(fmt::format(
            "the folder {} cannot be linked: its name is not valid UTF-8 text, so it could not be stored without "
            "changing it; rename the folder and link it again",
            util::text::to_utf8_lossy(text))));
    }
    auto listed = db::queries::registry_has_project(registry, project_id);
    if (!listed) return fail(listed.error());
    if (*listed) {
        db::registry::RegistryEntryUpdate update;
        update.path = text;
        auto updated = db::registry::update_registry_entry(registry, project_id, update);
        if (!updated) return fail(updated.error());
    } else {
        auto held = db::db_lock_guard(main, "project_root::link_folder");
        if (held.poisoned) return fail(poisoned_main_lock());
        auto linked = db::queries::set_project_local_path(*held.guard, project_id, text);
        if (!linked) return fail(linked.error());
        // The query itself worked but found no project with this id, which is reported as not
        // found and not as a database error.
        if (!*linked) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    }
    // Done only after the path was stored, so a failed link leaves the former remembered root in
    // place.
    remember_project_root(project_id, fs::path(text));
    return {};
}

std::string_view reach_name(ProjectReach reach) {
    switch (reach) {
        case ProjectReach::Registered: return "Registered";
        case ProjectReach::Unreachable: return "Unreachable";
        case ProjectReach::Orphan: return "Orphan";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return "Orphan";
}

Result<FolderState> project_folder_state(db::DbMutex& main, const RegistryHandle& registry, const std::string& project_id) {
    auto root = resolve_project_root(main, registry, project_id);
    if (!root) return fail(root.error());
    if (!*root) return FolderState{ProjectReach::Orphan, std::nullopt};
    // Opening the folder tests more than its existence: one that exists but may not be read counts
    // as unreachable, although `remembered_root_present` would report it as present.
    DIR* listing = ::opendir((*root)->c_str());
    if (listing == nullptr) return FolderState{ProjectReach::Unreachable, *root};
    ::closedir(listing);
    return FolderState{ProjectReach::Registered, *root};
}

// Returns true only for the call that wrote the line.
bool warn_unreachable_once(const std::string& project_id, const FolderState& state, std::string_view task) {
    {
        auto projects = warned().lock_ignoring_poison();
        // Test and insertion are one step under the lock, so of two threads with the same project
        // only one logs. The lock is released before the logging.
        if (!projects->insert(project_id).second) return false;
    }
    if (state.reach == ProjectReach::Orphan) {
        logging::info(kReachTarget, "project has no folder; skipping it this session",
                      {{"project_id", project_id}, {"reach", reach_name(state.reach)}, {"task", task}});
    } else {
        logging::info(kReachTarget, "project folder is unreachable; skipping it this session",
                      {{"project_id", project_id}, {"root", state.root ? state.root->string() : std::string()}, {"task", task}});
    }
    return true;
}

bool skip_unreachable_project(db::DbMutex& main, const RegistryHandle& registry, const std::string& project_id,
                              std::string_view task) {
    auto state = project_folder_state(main, registry, project_id);
    // A failed lookup does not count as unreachable: the answer is false, so the caller goes on
    // with the project.
    if (!state || state->reach == ProjectReach::Registered) return false;
    // The answer is the same whether or not this call logged, so later calls skip the project
    // silently.
    warn_unreachable_once(project_id, *state, task);
    return true;
}

}  // namespace kestrune::services::monitor
