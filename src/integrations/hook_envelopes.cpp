/*
 * Names an agent's envelope file for one event and writes, deletes or tidies up what lies in the
 * hooks folder. Writing and deleting build their path with the same function, so both reach the
 * same file for the same agent and event. The functions that touch the disk first ask whether
 * their path stays inside the root, and a refusal comes back as UnsafePath before anything is
 * changed. Deleting an envelope leaves the folder, so clearing an empty folder is a call of its
 * own, made after the files are gone.
 */
#include "integrations/hook_envelopes.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/confined_fs.hpp"
#include "util/json/writer.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

const fs::path kHooksDir = fs::path(".kestrune") / "hooks";

}  // namespace

fs::path hook_envelope_path(const fs::path& root, std::string_view agent, std::string_view event) {
    std::string file_event(event);
    // Agent "codex" with event "session_start" gives "codex-session-start.json". The agent's name
    // goes in unchanged, and two events that differ only in '_' against '-' share one file.
    std::replace(file_event.begin(), file_event.end(), '_', '-');
    return root / kHooksDir / fmt::format("{}-{}.json", agent, file_event);
}

IntegrationResult<fs::path> write_hook_envelope(const fs::path& root, std::string_view agent, std::string_view event,
                                                const nlohmann::json& envelope) {
    fs::path path = hook_envelope_path(root, agent, event);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    // Unchanged bytes are not written again: editors and watchers take a new file for a change.
    if (auto written = write_file_when_changed(root, path, util::json::write(envelope)); !written) {
        return std::unexpected(written.error());
    }
    return path;
}

IntegrationResult<bool> remove_hook_envelope(const fs::path& root, std::string_view agent, std::string_view event) {
    const fs::path path = hook_envelope_path(root, agent, event);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    return remove_file_inside_root(root, path);
}

IntegrationResult<void> remove_empty_hooks_dir(const fs::path& root) {
    const fs::path folder = root / kHooksDir;
    if (auto inside = ensure_inside_root(root, folder); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    auto opened = platform::ConfinedDir::open_root(root);
    if (!opened) return std::unexpected(IntegrationError::Io{root, OsError::from_errno(opened.error().error)});
    auto parent = opened->open_dir(kHooksDir.parent_path());
    if (!parent) {
        // Without the parent folder there can be no hooks folder, so ENOENT counts as done. Any
        // other failure to open the parent is reported with the hooks folder's path.
        if (parent.error().kind == platform::ConfinedError::Kind::Io && parent.error().error == ENOENT) return {};
        return std::unexpected(IntegrationError::Io{folder, OsError::from_errno(parent.error().error)});
    }
    if (auto removed = parent->remove_dir_if_empty(kHooksDir.filename()); !removed) {
        return std::unexpected(IntegrationError::Io{folder, OsError::from_errno(removed.error().error)});
    }
    return {};
}

}  // namespace kestrune::integrations
