#include "integrations/unreadable_agent_files.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/codex_toml.hpp"
#include "integrations/linked_copies.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {

namespace {

namespace fs = std::filesystem;

std::size_t occurrences(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, at + token.size())) ++count;
    return count;
}

bool is_toml(const fs::path& path) { return path.extension() == ".toml"; }
bool is_json(const fs::path& path) { return path.extension() == ".json"; }

// Whether the text holds the token where the agent's reading of it does not: a JSON file's value
// (the last of a repeated key wins) holds fewer copies than its text, or a TOML file holds one
// outside Kestrune's block. A text that does not parse hides nothing this can see.
bool hides_a_token_copy(const fs::path& path, std::string_view text, std::string_view token) {
    if (token.empty() || text.find(token) == std::string_view::npos) return false;
    if (is_toml(path)) return agents::without_managed_block(text).find(token) != std::string::npos;
    if (!is_json(path)) return false;
    auto value = parse_agent_json(text);
    return value && occurrences(value->dump(), token) < occurrences(text, token);
}

std::string relative_to(const fs::path& root, const fs::path& path) {
    return path.lexically_relative(root).generic_string();
}

// Why the text is not valid in the file's format; none when it is, or when it holds nothing.
std::optional<std::string> format_problem(const fs::path& path, std::string_view text) {
    if (util::text::trim_ascii(text).empty()) return std::nullopt;
    if (is_toml(path)) {
        if (agents::toml_parse_error(text)) return "is not valid TOML";
    } else if (is_json(path) && !parse_agent_json(text)) {
        return "is not valid JSON";
    }
    return std::nullopt;
}

AgentConfigIssue left_at_start(std::string relative, std::string_view problem, AgentKind agent) {
    const std::string_view name = agent_display_name(agent);
    std::string message = fmt::format(
        "{} {}, so Kestrune left {}'s files as they stand at the start and wrote nothing in them. Make it a plain "
        "file Kestrune can read (or take Kestrune's entries out of it by hand), then connect {} again.",
        relative, problem, name, name);
    return AgentConfigIssue{std::move(relative), AgentIssueKind::WriteFailed, agent, std::move(message)};
}

}  // namespace

std::optional<IntegrationError> hidden_token_copy_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                          std::string_view token, AgentKind agent) {
    for (const fs::path& path : files) {
        auto text = read_file_inside_root(root, path);
        if (!text || !*text || !hides_a_token_copy(path, **text, token)) continue;
        return new_agent_issue(relative_to(root, path), agent_display_name(agent),
                               "holds a second copy of Kestrune's MCP server with the project's token (a key repeated, "
                               "as a merge or a paste leaves it), which the agent does not read and Kestrune cannot "
                               "take out",
                               "Take the repeated copy out by hand, keeping one");
    }
    return std::nullopt;
}

namespace {

// The first of `files` that cannot be read as its agent reads it, relative to the root, and why
// (after "<file> "); none when each reads or is missing.
std::optional<std::pair<std::string, std::string>> first_unreadable(const fs::path& root, const std::vector<fs::path>& files,
                                                                    std::string_view token, bool at_start) {
    for (const fs::path& path : files) {
        std::string relative = relative_to(root, path);
        auto text = read_file_inside_root(root, path);
        if (!text) {
            if (auto unreadable = unreadable_as_it_stands(root, path)) {
                const bool too_large = unreadable->kind == IoKind::TooLarge;
                return std::pair{std::move(relative),
                                 std::string(too_large ? "is larger than Kestrune reads" : "is not a regular file")};
            }
            continue;
        }
        if (!*text) continue;
        // Written anew at the start, the project's name would part from the other names, which keep
        // the token.
        if (at_start && other_names_holding_entries(path, token)) {
            return std::pair{std::move(relative), std::string("has other names (a hard link) holding Kestrune's entries too")};
        }
        if (auto problem = format_problem(path, **text)) return std::pair{std::move(relative), std::move(*problem)};
        if (hides_a_token_copy(path, **text, token)) {
            return std::pair{std::move(relative), std::string("holds a second copy of the project's token under a repeated key")};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<AgentConfigIssue> unreadable_at_start(const fs::path& root, const std::vector<fs::path>& files,
                                                    std::string_view token, AgentKind agent) {
    auto found = first_unreadable(root, files, token, /*at_start=*/true);
    if (!found) return std::nullopt;
    return left_at_start(std::move(found->first), found->second, agent);
}

std::optional<AgentConfigIssue> unreadable_while_connected(const fs::path& root, const std::vector<fs::path>& files,
                                                           AgentKind agent) {
    auto found = first_unreadable(root, files, /*token=*/"", /*at_start=*/false);
    if (!found) return std::nullopt;
    const std::string_view name = agent_display_name(agent);
    std::string message = fmt::format(
        "{} {}. {} is still connected here, but Kestrune can neither read its entries in that file nor take them "
        "out. Mend the file (undo the edit that broke it), or take Kestrune's entries out of it by hand and connect "
        "{} again.",
        found->first, found->second, name, name);
    return AgentConfigIssue{std::move(found->first), AgentIssueKind::WriteFailed, agent, std::move(message)};
}

}  // namespace kestrune::integrations
