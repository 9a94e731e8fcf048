// The steps Claude Code's and Codex's integrations share: both keep Kestrune's hooks in a JSON hooks
// file of the same shape, both print session-start and prompt envelopes through reader hooks, and
// both are found through a dot folder in the project or the user's profile.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations {
struct AgentJsonForm;
}

namespace kestrune::integrations::agents {

// `folder` (".claude", ".codex") under the root, then under the profile: the paths that exist.
AgentDetection detect_dot_folder(const std::filesystem::path& root, std::string_view folder);

// Before a disconnect changes anything: NotDisconnected when the hooks file (`relative` under the
// root) holds Kestrune's recorders that `strip` cannot take out (text that is not JSON, or a
// recorder left where Kestrune did not write it). None when the file is fine, missing or unreadable.
std::optional<IntegrationError> unremovable_recorders(const std::filesystem::path& root, std::string_view relative,
                                                      std::string_view agent_display,
                                                      const std::function<void(nlohmann::json&)>& strip);

// Writes the hooks file (`relative` under the root) without Kestrune's entries and without the
// containers the connects added (added_members.hpp) that hold nothing now, in the developer's own
// text (agent_json_file.hpp); when nothing of the developer's is left and Kestrune once moved
// their unreadable file aside, that file goes back instead.
// False, with nothing written, when another writer replaced the file since it was read into `form`.
IntegrationResult<bool> write_released_hooks_file(const std::filesystem::path& root, std::string_view relative,
                                                  const AgentJsonForm& form, const nlohmann::json& value,
                                                  std::vector<std::string>& warnings);

// A disconnect's edit of the hooks file: reads it, takes Kestrune's entries out with `strip` (true
// when it took any) and writes it as `write_released_hooks_file` does. The agent may write the file
// meanwhile (a permission granted in a running session): a file replaced between the read and the
// write is read again and the edit redone, so that nothing the agent wrote is lost; one that keeps
// changing refuses the disconnect (NotDisconnected). A file missing, unread or holding nothing of
// Kestrune's is left (and forgotten as `forget_hooks_file_left_alone` says). True when it was
// rewritten.
IntegrationResult<bool> release_hooks_file(const std::filesystem::path& root, std::string_view relative,
                                           std::string_view agent_display,
                                           const std::function<bool(nlohmann::json&)>& strip,
                                           std::vector<std::string>& warnings);

// A disconnect found the hooks file gone or holding none of Kestrune's entries (the developer
// deleted it or replaced it with their own): nothing in it is Kestrune's to note any longer, so its
// note goes. A file the connects made keeps its note for the disconnect's last step.
void forget_hooks_file_left_alone(const std::filesystem::path& root, std::string_view relative);

// The session-start envelope (initial text) and the governance prompt envelope for the context's
// events, in the context's order; appends each path written.
IntegrationResult<void> write_connect_envelopes(const ConnectContext& context, std::string_view agent,
                                                std::vector<std::filesystem::path>& written);

// Deletes the agent's two envelopes and prunes an empty `.kestrune/hooks`. Failures become warnings.
void remove_envelopes(const std::filesystem::path& root, std::string_view agent, AgentUninstallResult& result);
// Once `.kestrune/hooks` is gone, takes its .gitignore entries out; while another agent keeps
// envelopes there they stay.
void remove_hooks_dir_entries(const std::filesystem::path& root, AgentUninstallResult& result);

// Adds a managed .gitignore entry; a failure becomes the warning `warning_prefix` + the error.
void add_ignore_entry(const std::filesystem::path& root, std::string_view entry, std::string_view warning_prefix,
                      AgentInstallResult& result);
// Removes one; ".gitignore cleanup for <entry> failed: <error>" on failure.
void remove_ignore_entry(const std::filesystem::path& root, std::string_view entry, AgentUninstallResult& result);
// The envelope folder's entry; ".gitignore update for hooks dir failed: <error>" on failure.
void ensure_hooks_dir_entry(const std::filesystem::path& root, AgentInstallResult& result);


}  // namespace kestrune::integrations::agents
