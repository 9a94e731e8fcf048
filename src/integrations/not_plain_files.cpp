#include "integrations/not_plain_files.hpp"

#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"

namespace kestrune::integrations {

namespace {

namespace fs = std::filesystem;

// What stands at the path when it is there and is not a plain file; none otherwise.
std::optional<std::string_view> not_plain(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    return "a fifo or another special file";
}

std::string relative_to(const fs::path& root, const fs::path& path) {
    return path.lexically_relative(root).generic_string();
}

bool kept_out_of_git(const fs::path& root, const std::string& relative) {
    return is_token_file(relative) || gitignore_has_managed_entry(root, relative);
}

// The token files of `files` that are there: what an unreadable .gitignore leaves unignored.
std::string token_files_there(const fs::path& root, const std::vector<fs::path>& files) {
    std::string named;
    for (const fs::path& path : files) {
        const std::string relative = relative_to(root, path);
        std::error_code ec;
        if (!is_token_file(relative) || !fs::exists(fs::symlink_status(path, ec))) continue;
        named += (named.empty() ? "" : ", ") + relative;
    }
    return named;
}

}  // namespace

std::optional<IntegrationError> gitignore_not_plain_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                            AgentKind agent) {
    const std::string_view name = agent_display_name(agent);
    if (const auto standing = not_plain(root / kGitignore)) {
        const std::string tokens = token_files_there(root, files);
        const std::string unignored =
            tokens.empty() ? std::string()
                           : fmt::format("; git reads no .gitignore that is not a plain file, so {} (which holds the "
                                         "project's token) is not ignored by it now",
                                         tokens);
        return new_agent_issue(kGitignore, name,
                               fmt::format("is {}, which Kestrune never writes through or into, so it cannot take its "
                                           "lines out of it{}",
                                           *standing, unignored),
                               "Put a plain .gitignore file back in its place (the lines it held, if it was a link)");
    }
    return std::nullopt;
}

std::optional<IntegrationError> kept_file_not_plain_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                            AgentKind agent) {
    for (const fs::path& path : files) {
        const std::string relative = relative_to(root, path);
        const auto standing = not_plain(path);
        // A link is refused where it may lead to the token; a link of a file holding only the
        // developer's settings and recorders is theirs, and the road goes on past it.
        const bool refused = standing && ((*standing == "a link" && is_token_file(relative)) ||
                                          (*standing == "a folder" && kept_out_of_git(root, relative)));
        if (!refused) continue;
        return new_agent_issue(
            relative, agent_display_name(agent),
            fmt::format("is {} where Kestrune's file stood; Kestrune never writes through a link or into a folder, so "
                        "it cannot take its entries, or the project's token, out of what stands there",
                        *standing),
            fmt::format("Put {0} back as a plain file (with Kestrune's entries, or without them if you took them out "
                        "by hand)",
                        relative));
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
