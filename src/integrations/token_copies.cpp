#include "integrations/token_copies.hpp"

#include <algorithm>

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
constexpr std::string_view kStagedCopyProblem =
    "is staged in git's index with the project's MCP token: it is a copy of an agent's file (a backup, or a file "
    "or folder renamed aside) that the next commit would take";

std::string_view problem_of(const TokenCopy& copy) { return copy.staged ? kStagedCopyProblem : kCopyProblem; }

std::string remedy_of(const TokenCopy& copy) {
    if (!copy.staged) return std::string(kCopyRemedy);
    return fmt::format("Take it out of the index and delete it (git rm --cached {0}, then delete {0} or add it to "
                       ".gitignore)",
                       copy.path);
}

std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

}  // namespace

std::vector<TokenCopy> stageable_token_copies(const std::filesystem::path& root, std::string_view token) {
    std::vector<TokenCopy> copies;
    if (auto staged = staged_files_holding(root, token)) {
        for (std::string& file : *staged) {
            if (!is_token_file(file)) copies.push_back({std::move(file), true});
        }
    }
    if (auto holding = stageable_files_holding(root, token)) {
        for (std::string& file : *holding) {
            const bool seen = std::any_of(copies.begin(), copies.end(), [&](const TokenCopy& c) { return c.path == file; });
            if (!seen && !is_token_file(file)) copies.push_back({std::move(file), false});
        }
    }
    std::sort(copies.begin(), copies.end(), [](const TokenCopy& a, const TokenCopy& b) { return a.path < b.path; });
    return copies;
}

std::string token_copy_notice(const TokenCopy& copy, AgentKind agent) {
    return fmt::format("{} {}. {}: until then Kestrune will not disconnect {}, since the copy would keep the token "
                       "alive.",
                       copy.path, problem_of(copy), remedy_of(copy), agent_display_name(agent));
}

std::optional<IntegrationError> token_copy_refusal(const std::filesystem::path& root, std::string_view token,
                                                   AgentKind agent) {
    const auto copies = stageable_token_copies(root, token);
    if (copies.empty()) return std::nullopt;
    return new_agent_issue(copies.front().path, agent_display_name(agent), problem_of(copies.front()),
                           remedy_of(copies.front()));
}

bool copied_from(std::string_view copy, AgentKind agent) {
    return first_component(copy).starts_with(first_component(marker_file_of(agent)));
}

}  // namespace kestrune::integrations
