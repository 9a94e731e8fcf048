#include "integrations/mcp_json_integration.hpp"

#include <system_error>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/gitignore_entries.hpp"
#include "platform/paths.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

// Told beside the agent in the list, so that nobody expects recorded sessions from it yet.
constexpr std::string_view kPartialNote =
    "Kestrune connects only its MCP server for this agent in this version; prompts, edits and commands are not "
    "recorded yet.";

// An entry that exists, whatever it is (a file, a folder, a link); not followed.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

struct Candidate {
    bool in_profile;  // else under the project root
    std::string_view relative;
};

// Where each agent leaves traces of its own use, in the order they are checked.
std::vector<Candidate> detection_candidates(AgentKind kind) {
    if (kind == AgentKind::Copilot) {
        return {{true, ".copilot"}, {false, ".github/copilot-instructions.md"}, {false, ".github/hooks"}};
    }
    return {{false, ".claude"}, {true, ".claude"}};
}

}  // namespace

McpJsonIntegration::McpJsonIntegration(AgentKind kind)
    : kind_(kind), agent_(kind == AgentKind::Copilot ? kCopilotMcpJsonAgent : kClaudeMcpJsonAgent) {}

std::vector<ManagedFile> McpJsonIntegration::managed_files(const fs::path& root) const {
    return {{root / kProjectMcpJson, ManagedFileRole::McpConfig}};
}

IntegrationResult<AgentInstallResult> McpJsonIntegration::connect(const ConnectContext& context) const {
    using Verdict = McpJsonInspection::Verdict;
    AgentInstallResult result;
    result.agent = kind_;
    McpJsonInspection inspection = inspect_project_mcp_json(context, agent_);
    if (inspection.verdict == Verdict::Refused) return std::unexpected(std::move(*inspection.error));
    if (inspection.verdict == Verdict::Write) {
        auto upserted = upsert_project_mcp_json(context, agent_, result.warnings);
        if (!upserted) return std::unexpected(std::move(upserted.error()));
        if (upserted->written) result.files_written.push_back(context.root / kProjectMcpJson);
        result.gitignore_updated = upserted->gitignore_updated;
    }
    // A deferred refusal ends the connect only after everything else it does.
    if (inspection.verdict == Verdict::Deferred) return std::unexpected(std::move(*inspection.error));
    return result;
}

IntegrationResult<AgentUninstallResult> McpJsonIntegration::disconnect(const ConnectContext& context) const {
    AgentUninstallResult result;
    result.agent = kind_;
    auto released = release_project_mcp_json(context.root, agent_, result.warnings);
    if (!released) {
        if (auto issue = write_failure_issue(released.error(), kProjectMcpJson, agent_.display_name)) {
            return std::unexpected(std::move(*issue));
        }
        return std::unexpected(std::move(released.error()));
    }
    if (released->changed) result.files_modified.push_back(context.root / kProjectMcpJson);
    // While another agent still relies on the entry, the token stays and so does its ignore line.
    if (!released->still_managed) {
        auto removed = remove_gitignore_entry(context.root, kProjectMcpJson);
        if (!removed) {
            result.warnings.push_back(
                fmt::format(".gitignore cleanup for {} failed: {}", kProjectMcpJson, removed.error().display()));
        } else if (*removed == GitignoreOutcome::Written) {
            result.gitignore_cleaned = true;
        }
    }
    return result;
}

AgentDetection McpJsonIntegration::detect(const fs::path& root) const {
    AgentDetection detection;
    const auto profile = platform::profile_dir();
    for (const Candidate& candidate : detection_candidates(kind_)) {
        if (candidate.in_profile && !profile) continue;
        const fs::path path = (candidate.in_profile ? *profile : root) / candidate.relative;
        if (entry_exists(path)) detection.detected_paths.push_back(path);
    }
    detection.detected = !detection.detected_paths.empty();
    detection.note = std::string(kPartialNote);
    return detection;
}

}  // namespace kestrune::integrations
