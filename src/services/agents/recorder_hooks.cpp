// The recorder hooks the Hooks panel lists, read from the agents' own files.
#include <nlohmann/json.hpp>

#include "integrations/agent_json_file.hpp"
#include "integrations/recorder_detection.hpp"
#include "platform/confined_fs.hpp"
#include "services/agents/agents_service.hpp"

namespace kestrune::services::agents {

namespace {

namespace fs = std::filesystem;

// Agents' hook files are small; anything larger is not one of theirs to list.
constexpr std::size_t kMaxHookFileBytes = 4 * 1024 * 1024;

std::optional<std::string> read_beneath(const platform::ConfinedDir& root_dir, const fs::path& root, const fs::path& file) {
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
    auto bytes = root_dir.read_file_prefix(relative, kMaxHookFileBytes + 1);
    if (!bytes || !*bytes || (*bytes)->size() > kMaxHookFileBytes) return std::nullopt;
    return std::move(**bytes);
}

// Told apart by what only each of the program's templates does: the gate answers the agent with a
// permission decision, a reader prints the envelope file it names in base64 (readers and the gate
// also ask the hook intake whose session it is, so posting to it tells nothing); the rest record.
RecorderPurpose purpose_of(std::string_view command) {
    if (command.find("permissionDecision") != std::string_view::npos) return RecorderPurpose::Guard;
    if (command.find("readFileSync(Buffer.from(") != std::string_view::npos) return RecorderPurpose::Context;
    return RecorderPurpose::Records;
}

void list_file(AgentKind agent, const fs::path& file, const std::string& text, std::vector<InstalledRecorderHook>& out) {
    if (file.extension() != ".json") {
        out.push_back({agent, file, RecorderPurpose::Plugin, std::nullopt, std::nullopt, std::nullopt});
        return;
    }
    auto value = integrations::parse_agent_json(text);
    if (!value) return;
    for (auto& entry : integrations::recorder_entries(*value)) {
        const RecorderPurpose purpose = purpose_of(entry.command);
        out.push_back({agent, file, purpose, std::move(entry.event), std::move(entry.matcher), std::move(entry.command)});
    }
}

}  // namespace

std::string_view recorder_purpose_text(RecorderPurpose purpose) {
    switch (purpose) {
    case RecorderPurpose::Records: return "records";
    case RecorderPurpose::Context: return "context";
    case RecorderPurpose::Guard: return "guard";
    case RecorderPurpose::Plugin: return "plugin";
    }
    return "records";
}

Result<std::vector<InstalledRecorderHook>> AgentsService::recorder_hooks(const std::string& project_id) {
    std::vector<InstalledRecorderHook> hooks;
    if (!db_) return hooks;
    auto root = monitor::resolve_project_root(*db_, registry_, project_id);
    if (!root) return fail(root.error());
    if (!*root) return hooks;
    auto root_dir = platform::ConfinedDir::open_root(**root);
    if (!root_dir) return hooks;
    for (AgentKind agent : integrations::kAgentListOrder) {
        const auto* integration = integrations_.find(agent);
        if (!integration || !installed_under(agent, **root)) continue;
        for (const auto& file : integration->managed_files(**root)) {
            if (file.role != integrations::ManagedFileRole::Hooks) continue;
            if (auto text = read_beneath(*root_dir, **root, file.path)) list_file(agent, file.path, *text, hooks);
        }
    }
    return hooks;
}

}  // namespace kestrune::services::agents
