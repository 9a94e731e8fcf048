// Project activation, clearing and folders, and the codebase scan. Activation is the project
// service's, the same one `POST /active-project/:project_id` runs; only the page's own activation
// tells the page what it reconciled and which hooks went stale; the folder picker asks the shell's
// folder dialog; the codebase scan shapes the project scanner's picture of a folder for upload and
// sends nothing anywhere.
#include "ipc/command_groups.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "platform/paths.hpp"
#include "services/agents/agents_service.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "services/monitor/project_root.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/projects/active_project.hpp"
#include "services/repo_connections/project_folder.hpp"
#include "services/codebase_upload/shape_scan.hpp"
#include "services/scan/project_scanner.hpp"
#include "core/blocking_pool.hpp"
#include "util/json/writer.hpp"

namespace kestrune::ipc {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::ipc";
constexpr const char* kDigestHolder = "ipc::set_project_path";

// The folder as it will be stored: canonical, an existing directory, neither the root nor the home
// folder (a project there would take in every file of the machine or the user).
Result<std::filesystem::path> linkable_folder(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(std::filesystem::path(path), error);
    if (error) return fail(AppError::invalid("Invalid project path: " + error.message()));
    if (!std::filesystem::is_directory(canonical, error)) return fail(AppError::invalid("Invalid project path: not a directory"));
    auto checked = services::repo_connections::checked_project_folder(canonical.string());
    if (!checked) return fail(std::move(checked.error()));
    return canonical;
}

// A folder as the developer typed it in the page's own dialog: "~" and "~/…" name the home folder,
// as in a shell; any other relative path names no folder the developer saw, and a NUL would cut
// the path short wherever it is used.
Result<std::string> typed_folder(const std::string& typed) {
    if (typed.find('\0') != std::string::npos) {
        return fail(AppError::invalid("failed to convert folder path: it contains a NUL character"));
    }
    if (typed == "~" || typed.starts_with("~/")) {
        const auto home = platform::profile_dir();
        if (!home) return fail(AppError::invalid("failed to convert folder path: ~ names no home folder here (HOME is unset); give the full path"));
        const std::string rest = typed.size() > 2 ? typed.substr(2) : std::string();
        return rest.empty() ? home->string() : (*home / rest).lexically_normal().string();
    }
    if (!typed.starts_with('/')) {
        return fail(AppError::invalid(fmt::format(
            "failed to convert folder path: \"{}\" is not a full path; give one that starts with / (or ~/ for your home folder)",
            typed)));
    }
    return typed;
}

Result<db::Connection> open_user_registry() {
    const auto profile = platform::profile_dir();
    if (!profile) return fail(AppError::other("home directory unknown; registry.db unavailable"));
    return db::open_registry_db(*profile / ".kestrune" / "registry.db");
}

}  // namespace

Outcome set_active_project(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto project = call.text("projectId");
    if (!project) return fail(std::move(project.error()));
    logging::Span span("set_active_project", {{"project_id", *project}});
    if (auto activated = (*state)->projects->activate(*project, page_events(*state)); !activated) {
        return fail(std::move(activated.error()));
    }
    return std::string("null");
}

Outcome clear_active_project(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    logging::Span span("clear_active_project");
    // No sync engine runs for any project yet, so there is no engine to stop before the watchers.
    if ((*state)->watcher_manager) (*state)->watcher_manager->stop_watchers();
    if ((*state)->projects) (*state)->projects->clear_active();
    return std::string("null");
}

// The folder is answered as the dialog gave it: neither made canonical nor checked to exist (the
// caller links it through `set_project_path`, which checks it). Cancelled answers null.
Outcome select_project_directory(CommandCall& call) {
    logging::Span span("select_project_directory");
    const DialogChoice choice = call.host().file_dialog(folder_dialog());
    if (choice.kind == DialogChoice::Kind::Cancelled) return std::string("null");
    if (choice.kind != DialogChoice::Kind::Path) {
        return fail(AppError::invalid(fmt::format("failed to convert folder path: {} is not a local folder", choice.location)));
    }
    auto folder = typed_folder(choice.location);
    if (!folder) return fail(std::move(folder.error()));
    logging::info("kestrune_lib::ipc", "project directory selected", {{"path", *folder}});
    return json_string(*folder);
}

Outcome vazaruzuva_scan_codebase(CommandCall& call) {
    auto path = call.text("path");
    if (!path) return fail(std::move(path.error()));
    logging::Span span("vazaruzuva_scan_codebase", {{"path", *path}});
    // The scan reads the whole folder, so it runs on the blocking pool when the state has one.
    auto run = [folder = *path]() -> Outcome {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::canonical(folder, ec);
        if (ec) return fail(AppError::invalid(fmt::format("Invalid project path: {}", ec.message())));
        auto scan = services::scan::scan_project(root, {});
        if (!scan) return fail(std::move(scan.error()));
        return services::codebase_upload::shaped_scan_json(services::codebase_upload::shape_scan_for_upload(*scan));
    };
    auto state = call.app_state();
    if (state && (*state)->blocking_pool) return (*state)->blocking_pool->spawn(std::move(run)).get();
    return run();
}

Outcome set_project_path(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto project = call.text("projectId");
    if (!project) return fail(std::move(project.error()));
    auto path = call.text("path");
    if (!path) return fail(std::move(path.error()));
    logging::Span span("set_project_path", {{"project_id", *project}, {"path", *path}});
    auto folder = linkable_folder(*path);
    if (!folder) return fail(std::move(folder.error()));
    auto& app = **state;
    if (!app.db) return fail(AppError::unavailable("the main database is not open"));
    // One folder is one project's, and a project that moves gives the folder it leaves back first,
    // as the local-path route does: its agents' hooks and token would otherwise stay there for good.
    if (auto free = services::repo_connections::check_folder_free(app.db, *project, *folder, *path); !free) {
        return fail(std::move(free.error()));
    }
    auto left = services::monitor::resolve_project_root(*app.db, app.registry, *project);
    if (!left) return fail(std::move(left.error()));
    std::error_code same_error;
    const bool moves = *left && !std::filesystem::equivalent(**left, *folder, same_error);
    if (moves && app.agents) {
        if (auto released = app.agents->release_folder(*project, *folder); !released) {
            return fail(std::move(released.error()));
        }
        if (auto synced = manifest::sync_from_state(app); !synced) {
            logging::warn(kTarget, "manifest sync after the old folder's agents were disconnected failed (non-fatal)",
                          {{"error", synced.error().to_string()}, {"project_id", *project}});
        }
    }
    {
        auto registry = open_user_registry();
        if (!registry) return fail(std::move(registry.error()));
        auto linked = services::monitor::link_folder(*app.db, *registry, *project, *folder);
        if (!linked) return fail(std::move(linked.error()));
    }
    // The link stands from here on; a poisoned lock only skips the digests of related projects and
    // the plan's files in the new folder.
    if (auto connection = db::lock_db(*app.db, kDigestHolder)) {
        integrations::digest::rebuild_related_project_digests(**connection, app.app_data_dir / ".kestrune", *project);
        services::markdown_export::export_into_linked_folder(**connection, app.app_data_dir / ".kestrune", *project);
        if (moves) services::markdown_export::remove_from_left_folder(*project, **left);
    }
    // The agents' commands there (a folder renamed outside the program brought them) still read
    // their context from the folder they were written for.
    if (moves && app.agents) app.agents->follow_linked_folder(*project, app.mcp_http_port.load());
    logging::info(kTarget, "project folder linked", {{"path", folder->string()}});
    // A folder that nests with another project's is linked all the same, with a word.
    auto note = services::repo_connections::nested_folder_note(app.db, *project, *folder);
    if (!note) {
        logging::warn(kTarget, "folders of other projects not compared with the linked one",
                      {{"error", note.error().to_string()}, {"project_id", *project}});
    }
    if (!note || !*note) return std::string("null");
    util::json::Writer writer;
    writer.begin_object().member("folder_note", **note).end_object();
    return std::move(writer).str();
}

}  // namespace kestrune::ipc
