// The active project: the one whose watchers run, and the activation that makes a project active.
//
// The full activation (root, reconciliation, watchers, manifest, sync) is installed at boot with
// `install_activation`, before the service is shared; the local API route, the local-path change
// and the page's desktop command all run that one activation. Until one is installed, activating
// checks that the project exists and records it as the active one. Safe to call from any thread.
#pragma once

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

class ActiveProjectService {
public:
    // Sends a window event (name, JSON payload) to the page. Only the page's own activation
    // carries one; the local API and the local-path change activate without telling the page.
    using WindowEvents = std::function<void(std::string_view event, std::string payload_json)>;
    using Activation = std::function<Result<void>(const std::string& project_id, const WindowEvents& events)>;

    explicit ActiveProjectService(std::shared_ptr<db::DbMutex> db);

    // The active project's id; none before any activation.
    std::optional<std::string> active() const;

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

    std::shared_ptr<db::DbMutex> db_;
    mutable core::PoisonMutex<std::optional<std::string>> active_;
    core::PoisonMutex<Activation> activation_;
};

}  // namespace kestrune::services::projects
