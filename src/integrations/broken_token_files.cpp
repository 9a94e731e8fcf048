#include "integrations/broken_token_files.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/managed_markers.hpp"

namespace kestrune::integrations {

namespace fs = std::filesystem;

std::optional<IntegrationError> broken_token_file_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                          std::string_view token, AgentKind agent) {
    for (const fs::path& path : files) {
        const std::string relative = path.lexically_relative(root).generic_string();
        if (!is_token_file(relative) || !relative.ends_with(".json")) continue;
        auto text = read_file_inside_root(root, path);
        if (!text || !*text || parse_agent_json(**text).has_value()) continue;
        const std::string& bytes = **text;
        const auto names = [&](std::string_view mark) { return !mark.empty() && bytes.find(mark) != std::string::npos; };
        if (!names(token) && !names(kManagedHeader) && !names(kManagedMarkerKey)) continue;
        return new_agent_issue(relative, agent_display_name(agent),
                               "holds Kestrune's MCP server with the project's token and is not valid JSON",
                               "Make it valid JSON again, or take the \"kestrune\" server out of it by hand");
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
