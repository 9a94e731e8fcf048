#include "integrations/token_copies.hpp"

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/integration_presence.hpp"

namespace kestrune::integrations {

namespace {

constexpr std::string_view kCopyProblem =
    "holds the project's MCP token and git does not ignore it: it is a copy of an agent's file (a backup, or a file "
    "or folder renamed aside) that git add -A would stage";
constexpr std::string_view kCopyRemedy = "Delete it (or add it to .gitignore)";

std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

}  // namespace

std::vector<std::string> stageable_token_copies(const std::filesystem::path& root, std::string_view token) {
    auto holding = stageable_files_holding(root, token);
    if (!holding) return {};
    std::vector<std::string> copies;
    for (std::string& file : *holding) {
        if (!is_token_file(file)) copies.push_back(std::move(file));
    }
    return copies;
}

std::string token_copy_notice(std::string_view copy, AgentKind agent) {
    return fmt::format("{} {}. {}: until then Kestrune will not disconnect {}, since the copy would keep the token "
                       "alive.",
                       copy, kCopyProblem, kCopyRemedy, agent_display_name(agent));
}

std::optional<IntegrationError> token_copy_refusal(const std::filesystem::path& root, std::string_view token,
                                                   AgentKind agent) {
    const auto copies = stageable_token_copies(root, token);
    if (copies.empty()) return std::nullopt;
    return new_agent_issue(copies.front(), agent_display_name(agent), kCopyProblem, kCopyRemedy);
}

bool copied_from(std::string_view copy, AgentKind agent) {
    return first_component(copy).starts_with(first_component(marker_file_of(agent)));
}

}  // namespace kestrune::integrations
