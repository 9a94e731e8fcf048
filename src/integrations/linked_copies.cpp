/*
 * Finds copies of the program's entries that would outlive a change to the project's file, because
 * the path runs through a symbolic link or the file has further hard links. The lookups read the
 * text and search it for the token or one of the program's marks. `linked_copy_refusal` and
 * `hard_link_refusal` run them over a list of files and turn the first hit into an issue with a
 * remedy. Nothing here changes a file.
 */
#include "integrations/linked_copies.hpp"

#include <array>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/managed_markers.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

// What every entry, block, hook and plugin the program writes carries, in any of the agents'
// formats (a recorder command's mark is written escaped inside JSON, so only its comment counts).
constexpr std::array<std::string_view, 8> kProgramMarks = {
    kGitignoreMarker, kManagedHeader, kManagedMarkerKey, "/*kestrune-hook*/", kMdBlockStart, kMdManagedStart, kHashManagedStart,
    "kestruneModules"};

// `lstat` looks at the link itself, where `stat` would describe its target. A dangling link still
// counts as a link, and a missing path does not.
bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether a link stands anywhere from the first folder below the root down to the path itself.
bool link_on_the_way(const fs::path& root, const fs::path& path) {
    // Worked out from the names alone, so no link is resolved before it is looked at. For root
    // `/p` and `/p/.gemini/settings.json` the loop tests `/p/.gemini`, then
    // `/p/.gemini/settings.json`; the root itself is not tested.
    const fs::path relative = path.lexically_relative(root);
    // A path that has no relative form, or that starts by leaving the root, is answered with
    // false.
    if (relative.empty() || *relative.begin() == "..") return false;
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        if (is_link(at)) return true;
    }
    return false;
}

// The target's text, read through the links (a plain file only, never more than the agents' size
// limit: a fifo or a huge file there is not a copy the program wrote).
std::optional<std::string> target_text(const fs::path& path) {
    struct stat st {};
    // `stat` follows links, so a dangling one fails here. The kind is tested before the file is
    // opened, because opening a fifo for reading can wait for a writer. A file of exactly the
    // limit is still read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxAgentFileBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool holds_programs_entries(std::string_view text, std::string_view token) {
    // The test for an empty mark is needed because `find("")` succeeds on every text; an empty
    // token thus matches nothing and leaves the decision to the marks.
    const auto holds = [&](std::string_view mark) { return !mark.empty() && text.find(mark) != std::string_view::npos; };
    bool marked = holds(token);
    for (std::string_view mark : kProgramMarks) marked = marked || holds(mark);
    return marked;
}

std::optional<std::uintmax_t> other_names_holding_entries(const fs::path& path, std::string_view token) {
    struct stat st {};
    // With `lstat` a symbolic link is not a regular file and gives none here;
    // `linked_copy_holding_entries` deals with those.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
    const auto text = target_text(path);
    if (!text || !holds_programs_entries(*text, token)) return std::nullopt;
    // The count includes the project's own name, so 2 means one other name.
    return static_cast<std::uintmax_t>(st.st_nlink);
}

std::optional<fs::path> linked_copy_holding_entries(const fs::path& root, const fs::path& path, std::string_view token) {
    if (!link_on_the_way(root, path)) return std::nullopt;
    const auto text = target_text(path);
    if (!text) return std::nullopt;
    if (!holds_programs_entries(*text, token)) return std::nullopt;
    std::error_code ec;
    // Resolves the links so that the message can name the real file; if that fails, the path as
    // given is returned.
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

std::optional<fs::path> linked_copy_missing_token(const fs::path& root, const fs::path& path, std::string_view token) {
    if (token.empty() || !link_on_the_way(root, path)) return std::nullopt;
    const auto text = target_text(path);
    // Passing an empty token asks for the marks alone: the copy must carry the program's entries
    // and lack the given token.
    if (!text || text->find(token) != std::string::npos || !holds_programs_entries(*text, "")) return std::nullopt;
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

std::optional<IntegrationError> linked_copy_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                    std::string_view token, AgentKind agent) {
    for (const fs::path& path : files) {
        const auto target = linked_copy_holding_entries(root, path, token);
        if (!target) continue;
        const std::string relative = path.lexically_relative(root).generic_string();
        // The path is relative to the root, so the suggested commands are meant to be run from the
        // project folder. The numbered placeholders let each path appear more than once.
        return new_agent_issue(
            relative, agent_display_name(agent),
            fmt::format("is reached through a link to {}, which holds Kestrune's entries and may hold the project's "
                        "token; Kestrune never writes through a link, and leaving that copy would keep the token alive",
                        target->string()),
            fmt::format("Put the file back in the project in place of the link (for example: rm {0} && mv {1} {0}), "
                        "or take Kestrune's entries out of {1} by hand",
                        relative, target->string()));
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations

namespace kestrune::integrations {

std::optional<IntegrationError> hard_link_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                  std::string_view token, AgentKind agent) {
    for (const fs::path& path : files) {
        const auto names = other_names_holding_entries(path, token);
        if (!names) continue;
        const std::string relative = path.lexically_relative(root).generic_string();
        // A hooks file holds the recorders and no token: its other names would keep those.
        const auto text = target_text(path);
        // An empty token would be found in any text, so it is ruled out first. If the text can no
        // longer be read, the wording without the token is used.
        const bool token_held = !token.empty() && text && text->find(token) != std::string::npos;
        // A link count of 3 gives "2 other names ... which hold", and 2 gives "1 other name ...
        // which holds". In the remedy, `cp` makes a new file and `mv` puts it under the old name,
        // which parts it from the other names.
        return new_agent_issue(
            relative, agent_display_name(agent),
            fmt::format("has {} other name{} (a hard link, as some dotfile managers make), which hold{} Kestrune's "
                        "entries {}; Kestrune writes a new file in the project's place, so the other names would {}",
                        *names - 1, *names == 2 ? "" : "s", *names == 2 ? "s" : "",
                        token_held ? "and the project's token too" : "too",
                        token_held ? "keep the token alive" : "keep its recorders for an agent that reads them"),
            fmt::format("Take the other names away (find them with: find ~ -samefile {0}), or give the project's file "
                        "a name of its own (cp {0} {0}.copy && mv {0}.copy {0}) and take Kestrune's entries out of "
                        "the other names by hand",
                        path.string()));
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
