// The active project: the one whose watchers run, and the activation that makes a project active.
//
// The full activation (root, reconciliation, watchers, manifest, sync) is installed at boot with
// `install_activation`, before the service is shared; the local API route, the local-path change
// and the page's desktop command all run that one activation. Until one is installed, activating
// checks that the project exists and records it as the active one. The active project's id is
// remembered in a file, so that the next start can activate it again before any page asks. Safe
// to call from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::projects {

// The file in the data folder that keeps the active project's id across restarts.
inline constexpr std::string_view kActiveProjectFileName = "active-project";

class ActiveProjectService {
public:
    // Sends a window event (name, JSON payload) to the page. Only the page's own activation
    // carries one; the local API and the local-path change activate without telling the page.
    using WindowEvents = std::function<void(std::string_view event, std::string payload_json)>;
    using Activation = std::function<Result<void>(const std::string& project_id, const WindowEvents& events)>;

    // `remembered_file` (optional) keeps the active project's id across restarts: written when a
    // project becomes active, removed when none is.
    explicit ActiveProjectService(std::shared_ptr<db::DbMutex> db,
                                  std::optional<std::filesystem::path> remembered_file = std::nullopt);

    // The active project's id; none before any activation.
    std::optional<std::string> active() const;
    // The project that was active when the program last stopped (or is now); none when none was,
    // or nothing is remembered.
    std::optional<std::string> remembered() const;

    // Runs the installed activation, or the fallback (failure "project not found: <id>", kind
    // NotFound, for an unknown id).
    Result<void> activate(const std::string& project_id, const WindowEvents& events = {});

    // Replaces the fallback; the installed activation records the active id with `set_active`.
    void install_activation(Activation activation);
    void set_active(std::string project_id);
    // After the active project was cleared: no project is active.
    void clear_active();

private:
    Result<void> record_known_project(const std::string& project_id);

    void remember(const std::optional<std::string>& project_id) const;

    std::shared_ptr<db::DbMutex> db_;
    std::optional<std::filesystem::path> remembered_file_;
    mutable core::PoisonMutex<std::optional<std::string>> active_;
    core::PoisonMutex<Activation> activation_;
};

}  // namespace kestrune::services::projects
