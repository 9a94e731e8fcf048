/*
 * Gathers the files that hold the token without being token files themselves, and words a notice
 * or a refusal about them. stageable_token_copies merges three git searches into a list with one
 * entry per path, and token_copy_refusal turns the first entry into an error. The place stored
 * with each copy selects both the problem and the remedy, so a new place needs a case in each
 * switch.
 */
#include "integrations/token_copies.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/integration_presence.hpp"

namespace kestrune::integrations {

namespace {

// The problem texts follow the path in a sentence, so they start with a verb and carry no full
// stop; token_copy_notice adds the punctuation.
constexpr std::string_view kCopyProblem =
    "holds the project's MCP token and git does not ignore it: it is a copy of an agent's file (a backup, or a file "
    "or folder renamed aside) that git add -A would stage";
constexpr std::string_view kCopyRemedy = "Delete it (or add it to .gitignore)";
constexpr std::string_view kStagedCopyProblem =
    "is staged in git's index with the project's MCP token: it is a copy of an agent's file (a backup, or a file "
    "or folder renamed aside) that the next commit would take";
constexpr std::string_view kCommittedCopyProblem =
    "is in git's last commit with the project's MCP token: it is a copy of an agent's file (a backup, or a file or "
    "folder renamed aside) that the commit keeps whatever becomes of the file";

using Place = TokenCopy::Place;

std::string_view problem_of(const TokenCopy& copy) {
    switch (copy.place) {
        case Place::Stageable: return kCopyProblem;
        case Place::Staged: return kStagedCopyProblem;
        case Place::Committed: return kCommittedCopyProblem;
    }
    // Reached only by a value that no case names.
    return kCopyProblem;
}

std::string remedy_of(const TokenCopy& copy) {
    switch (copy.place) {
        case Place::Stageable: return std::string(kCopyRemedy);
        case Place::Staged:
            return fmt::format("Take it out of the index and delete it (git rm --cached {0}, then delete {0} or add it "
                               "to .gitignore)",
                               copy.path);
        case Place::Committed:
            return fmt::format("Rotate the project's MCP token (Projects, Rotate token), which leaves the token that "
                               "commit holds dead, then take the copy out of git (git rm --cached {0})",
                               copy.path);
    }
    return std::string(kCopyRemedy);
}

// Whether a name of the project's folder begins as an agent's file or folder does (`.mcp.json.bak`,
// `.cursor.bak`): the committed files worth reading.
bool named_like_an_agents_file(std::string_view name) {
    // The cast relies on the agent kinds being numbered from 0 to kAgentKindCount - 1 without
    // gaps.
    for (std::size_t at = 0; at < kAgentKindCount; ++at) {
        if (copied_from(name, static_cast<AgentKind>(at))) return true;
    }
    return false;
}

void add_copies(IntegrationResult<std::vector<std::string>> files, Place place, std::vector<TokenCopy>& copies) {
    // A search that failed adds nothing, and the results of the others still stand.
    if (!files) return;
    for (std::string& file : *files) {
        // The first place recorded for a path wins, which makes the order of the calls matter.
        // Token files themselves are left out, even when they hold the token.
        const bool seen = std::any_of(copies.begin(), copies.end(), [&](const TokenCopy& c) { return c.path == file; });
        if (!seen && !is_token_file(file)) copies.push_back({std::move(file), place});
    }
}

// Without a slash, find gives npos and substr returns the whole name.
std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

}  // namespace

std::vector<TokenCopy> stageable_token_copies(const std::filesystem::path& root, std::string_view token) {
    std::vector<TokenCopy> copies;
    // Where git holds a copy longest decides its remedy: a commit outlives the index, the index the file.
    add_copies(committed_files_holding(root, token, named_like_an_agents_file), Place::Committed, copies);
    // A path already listed as committed is skipped here, so a file both committed and staged
    // appears once and gets the advice to rotate the token.
    add_copies(staged_files_holding(root, token), Place::Staged, copies);
    add_copies(stageable_files_holding(root, token), Place::Stageable, copies);
    // Sorting comes after the merge, since it mixes the places. The refusal names the first path
    // in byte order, which need not be the copy that git holds longest.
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

// A prefix test on the first path component: a marker file `.mcp.json` matches `.mcp.json.bak`,
// and one below `.cursor/` matches anything below `.cursor.bak/`. The marker file's own name
// matches too, so a caller that wants copies alone must filter it out, as add_copies does with
// is_token_file.
bool copied_from(std::string_view copy, AgentKind agent) {
    return first_component(copy).starts_with(first_component(marker_file_of(agent)));
}

}  // namespace kestrune::integrations
