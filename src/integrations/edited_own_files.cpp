/*
 * Answers one question, whether the developer has edited the OpenCode plugin since the program's
 * last write, in three forms: an error for a removal, a message for a connect and an issue for the
 * start. All three ask edited_own_file first and return none when it does, which means there is
 * nothing to object to. The shared problem and remedy texts keep their wording alike.
 */
#include "integrations/edited_own_files.hpp"

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agents/opencode_plugin.hpp"
#include "integrations/developer_originals.hpp"

namespace kestrune::integrations {

namespace {

// Starts with a verb and has no full stop, because callers put the file's name before it and carry
// the sentence on after it.
constexpr std::string_view kEditedProblem =
    "is Kestrune's own recorder file and holds changes made to it since Kestrune wrote it, which taking the agent "
    "out would delete with it";

// The agent's file made whole that the developer edited, relative to the root; none otherwise.
std::optional<std::string> edited_own_file(const std::filesystem::path& root, const std::string& project_id,
                                           AgentKind agent) {
    // Other agents leave here, before any path is built or note is read, so for them all three
    // public functions give none.
    if (agent != AgentKind::OpenCode) return std::nullopt;
    if (!edited_since_programs_write(root, project_id, agents::opencode_plugin_path(root))) return std::nullopt;
    return std::string(agents::kOpenCodePluginFile);
}

// Left without a full stop so that callers can add ", then connect ... again."
std::string remedy_for(const std::string& file) {
    return fmt::format("Move your changes into a file of your own beside it and delete {} (or undo them)", file);
}

}  // namespace

std::optional<IntegrationError> edited_own_file_refusal(const std::filesystem::path& root, const std::string& project_id,
                                                        AgentKind agent) {
    const auto file = edited_own_file(root, project_id, agent);
    if (!file) return std::nullopt;
    return new_agent_issue(*file, agent_display_name(agent), kEditedProblem, remedy_for(*file));
}

std::optional<std::string> edited_own_file_connect_refusal(const std::filesystem::path& root,
                                                           const std::string& project_id, AgentKind agent) {
    const auto file = edited_own_file(root, project_id, agent);
    if (!file) return std::nullopt;
    const std::string_view name = agent_display_name(agent);
    return fmt::format("{} was not connected again and nothing was changed: {} {}, and a connect writes it anew. {}, "
                       "then connect {} again.",
                       name, *file, kEditedProblem, remedy_for(*file), name);
}

std::optional<AgentConfigIssue> edited_own_file_at_start(const std::filesystem::path& root,
                                                         const std::string& project_id, AgentKind agent) {
    auto file = edited_own_file(root, project_id, agent);
    if (!file) return std::nullopt;
    const std::string_view name = agent_display_name(agent);
    std::string message = fmt::format(
        "{} {}, so Kestrune left {}'s files as they stand at the start and wrote nothing in them. {}, then connect "
        "{} again.",
        *file, kEditedProblem, name, remedy_for(*file), name);
    // The message has to be complete before this line, since it reads `*file`, which is moved from
    // here.
    return AgentConfigIssue{std::move(*file), AgentIssueKind::WriteFailed, agent, std::move(message)};
}

}  // namespace kestrune::integrations
