#include "integrations/not_plain_files.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"

namespace kestrune::integrations {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpecialFile = "a fifo or another special file";

// What stands at the path when it is there and is not a plain file; none otherwise.
std::optional<std::string_view> not_plain(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    return kSpecialFile;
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

// What stands at the path when it is there and is not a folder; none otherwise.
std::optional<std::string_view> not_a_folder(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISREG(st.st_mode)) return "a file";
    return kSpecialFile;
}

// The program's folders in the project and its files there that every road reads or deletes: the
// hook envelopes are all the hooks folder holds.
struct ProgramEntry {
    std::string relative;
    bool folder = false;
    bool envelope = false;
};
std::vector<ProgramEntry> programs_own_entries(const fs::path& root) {
    const fs::path folder = fs::path(kProgramFolderGitignore).parent_path();
    const fs::path hooks = fs::path(kHooksDirEntry).parent_path();
    std::vector<ProgramEntry> entries = {{folder.generic_string(), true},
                                         {std::string(kProgramFolderGitignore), false},
                                         {std::string(kAddedMembersNote), false},
                                         {hooks.generic_string(), true}};
    struct stat st {};
    if (::lstat((root / folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return entries;
    if (::lstat((root / hooks).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return entries;
    std::vector<std::string> envelopes;
    std::error_code ec;
    for (fs::directory_iterator it(root / hooks, ec), end; !ec && it != end; it.increment(ec)) {
        envelopes.push_back((hooks / it->path().filename()).generic_string());
    }
    std::sort(envelopes.begin(), envelopes.end());
    for (std::string& envelope : envelopes) entries.push_back({std::move(envelope), false, true});
    return entries;
}

}  // namespace

std::optional<IntegrationError> program_file_not_plain_refusal(const fs::path& root, AgentKind agent) {
    for (const ProgramEntry& entry : programs_own_entries(root)) {
        const fs::path path = root / entry.relative;
        const auto standing = entry.folder ? not_a_folder(path) : not_plain(path);
        // An envelope is only ever written over or deleted, never read by a road: a fifo there is
        // deleted as the file would be, as the start writes the envelope over it.
        if (!standing || (entry.envelope && *standing == kSpecialFile)) continue;
        // A folder is named as the ignore lines name one.
        const std::string named = entry.relative + (entry.folder ? "/" : "");
        return new_agent_issue(
            named, agent_display_name(agent),
            fmt::format("is {} where Kestrune keeps its own {}, which it never reads through, from or into",
                        *standing, entry.folder ? "folder" : "file"),
            fmt::format("Delete {0} (and, if it is a link, the copy of Kestrune's {1} it leads to): it holds nothing "
                        "of yours, and without it Kestrune takes out only its own entries",
                        named, entry.folder ? "folder" : "file"));
    }
    return std::nullopt;
}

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
