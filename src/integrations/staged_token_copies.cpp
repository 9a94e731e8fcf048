/*
 * Goes through a list of files in order and turns the first one whose staged copy holds the token
 * into an error that names the file and the way to unstage it.
 */
#include "integrations/staged_token_copies.hpp"

#include <string>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/git_tracking.hpp"

namespace kestrune::integrations {

std::optional<IntegrationError> staged_token_refusal(const std::filesystem::path& root,
                                                     const std::vector<std::filesystem::path>& files,
                                                     std::string_view token, AgentKind agent) {
    for (const auto& path : files) {
        // Worked out from the path text alone, with forward slashes, so the file need not exist on
        // disk.
        const std::string relative = path.lexically_relative(root).generic_string();
        // The index lookup runs only for token files. A lookup that gives no answer counts as "not
        // staged", and the loop moves on.
        if (!is_token_file(relative) || !staged_copy_holds(root, relative, token).value_or(false)) continue;
        return new_agent_issue(
            relative, agent_display_name(agent),
            "is staged in git's index with the project's token (git no longer ignores it: a later line of "
            ".gitignore undoes Kestrune's entry for it), and taking the token out of the file would leave that "
            "copy for the next commit",
            fmt::format("Take it out of the index (git rm --cached {0}) and take out the .gitignore line that "
                        "un-ignores it",
                        relative));
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
