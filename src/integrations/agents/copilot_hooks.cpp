#include "integrations/agents/copilot_hooks.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agents/session_readers.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using Kind = HooksFileVerdict::Kind;

constexpr std::string_view kMixedReason = "it holds Kestrune's recorders and something Kestrune did not write";
// The recorder prefix as it stands inside a JSON string (the quote escaped).
constexpr std::string_view kEscapedRecorderPrefix = "node -e \\\"/*kestrune-hook*/";

bool has_event(const std::vector<std::string>& events, std::string_view event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

OrderedJson one_entry(std::string_view command, std::optional<std::string_view> matcher = std::nullopt) {
    return OrderedJson(OrderedJson::Array{copilot_hook_entry(command, matcher)});
}

std::string recorder_description() {
    return fmt::format("the Kestrune recorders from that file by hand (every hook whose command starts with {})",
                       kRecorderCommandStart);
}

// The file's text; none when missing, and none with a note when it cannot be read.
std::optional<std::string> read_hooks(const fs::path& root, std::vector<std::string>& notes) {
    const fs::path path = copilot_hooks_path(root);
    auto text = read_file_inside_root(root, path);
    if (!text) {
        notes.push_back(fmt::format("could not read {}: {}", path.string(), text.error().display()));
        return std::nullopt;
    }
    return std::move(*text);
}

std::optional<IntegrationError> disconnect_refusal(std::string_view text) {
    const HooksFileVerdict verdict = foreign_hooks_file_reason(text);
    if (verdict.kind == Kind::Mixed) {
        return new_agent_issue(kCopilotHooksFile, kCopilotName,
                               "holds Kestrune's recorders and something Kestrune did not write",
                               fmt::format("Remove {}, or move what you added to another file in .github/hooks",
                                           recorder_description()));
    }
    if (verdict.kind == Kind::Foreign && text.find(kEscapedRecorderPrefix) != std::string_view::npos &&
        !parse_ordered_json(text)) {
        return new_agent_issue(
            kCopilotHooksFile, kCopilotName, "holds Kestrune's recorders and is not valid JSON",
            fmt::format("Make it valid JSON again (no comments, no trailing commas, no byte order mark), or remove {}",
                        recorder_description()));
    }
    return std::nullopt;
}

IntegrationResult<bool> delete_file_and_empty_folder(const fs::path& root, const fs::path& path) {
    auto removed = remove_file_inside_root(root, path);
    if (!removed) return std::unexpected(std::move(removed.error()));
    remove_empty_parent_inside_root(root, path);
    return *removed;
}

IntegrationError left_untouched(std::string reason) {
    return IntegrationError::LeftUntouched{std::string(kCopilotHooksFile), std::string(kCopilotName),
                                           std::move(reason)};
}

// The connect's removal when no recorder event is chosen.
IntegrationResult<HooksWrite> drop_hooks_file(const fs::path& root, std::vector<std::string>& notes) {
    const auto text = read_hooks(root, notes);
    if (!text) return HooksWrite::Unchanged;
    const HooksFileVerdict verdict = foreign_hooks_file_reason(*text);
    if (verdict.kind == Kind::Foreign) return HooksWrite::Unchanged;
    if (verdict.kind == Kind::Mixed) {
        notes.push_back(fmt::format(
            "{} still has Kestrune's recorders: {}, so Kestrune left the file as it is. Move what you added to another "
            "file in .github/hooks and connect GitHub Copilot again, or delete the file yourself.",
            kCopilotHooksFile, kMixedReason));
        return HooksWrite::Unchanged;
    }
    auto removed = delete_file_and_empty_folder(root, copilot_hooks_path(root));
    if (!removed) return std::unexpected(std::move(removed.error()));
    return *removed ? HooksWrite::Removed : HooksWrite::Unchanged;
}

}  // namespace

fs::path copilot_hooks_path(const fs::path& root) { return root / ".github" / "hooks" / "kestrune.json"; }

OrderedJson copilot_hook_entry(std::string_view command, std::optional<std::string_view> matcher) {
    OrderedJson::Object entry{{"type", "command"}};
    if (matcher) entry.push_back({"matcher", *matcher});
    entry.push_back({"command", command});
    entry.push_back({"timeoutSec", OrderedJson::integer(2)});
    return OrderedJson(std::move(entry));
}

std::optional<OrderedJson> copilot_hooks_content(std::string_view project_id, const std::vector<std::string>& events) {
    using recorder::recorder_command;
    const auto prompt = has_event(events, "user_prompt_submit") ? recorder_command(project_id, "copilot", "user_prompt_submit")
                                                                : std::nullopt;
    const auto tool = has_event(events, "post_tool_use") ? recorder_command(project_id, "copilot", "post_tool_use")
                                                         : std::nullopt;
    const auto stop = has_event(events, "stop") ? recorder_command(project_id, "copilot", "stop") : std::nullopt;
    if (!prompt && !tool && !stop) return std::nullopt;
    const auto session = recorder::session_recorder_command(project_id, "copilot");
    const auto subagent = recorder::subagent_recorder_command(project_id, "copilot");
    if (!session || !subagent) return std::nullopt;

    OrderedJson::Array session_start;
    if (has_event(events, "session_start")) session_start.push_back(copilot_hook_entry(copilot_session_reader_command()));
    session_start.push_back(copilot_hook_entry(*session));
    OrderedJson::Object hooks{{"sessionStart", OrderedJson(std::move(session_start))},
                              {"subagentStart", one_entry(*subagent)}};
    if (prompt) hooks.push_back({"userPromptSubmitted", one_entry(*prompt)});
    if (tool) hooks.push_back({"postToolUse", one_entry(*tool, kCopilotToolMatcher)});
    if (stop) hooks.push_back({"agentStop", one_entry(*stop)});
    return OrderedJson(OrderedJson::Object{{"version", OrderedJson::integer(1)}, {"hooks", OrderedJson(std::move(hooks))}});
}

bool copilot_hooks_hold_session_reader(const fs::path& root) {
    auto text = read_file_inside_root(root, copilot_hooks_path(root));
    if (!text || !*text) return false;
    auto value = parse_ordered_json(**text);
    if (!value || !value->as_object()) return false;
    const OrderedJson* hooks = object_get_last(*value->as_object(), "hooks");
    if (!hooks || !hooks->as_object()) return false;
    const OrderedJson* session = object_get_last(*hooks->as_object(), "sessionStart");
    if (!session || !session->as_array()) return false;
    return std::any_of(session->as_array()->begin(), session->as_array()->end(), [](const OrderedJson& item) {
        const auto* entry = item.as_object();
        const OrderedJson* command = entry ? object_get_last(*entry, "command") : nullptr;
        return command && command->as_string() && *command->as_string() == copilot_session_reader_command();
    });
}

bool copilot_hooks_file_is_foreign(const fs::path& root) {
    auto text = read_file_inside_root(root, copilot_hooks_path(root));
    if (!text || !*text) return false;
    return foreign_hooks_file_reason(**text).kind == Kind::Foreign;
}

IntegrationResult<HooksWrite> write_copilot_hooks(const ConnectContext& context, std::vector<std::string>& notes) {
    const bool records = has_event(context.events, "post_tool_use") || has_event(context.events, "stop") ||
                         has_event(context.events, "user_prompt_submit");
    if (records && !recorder::is_embeddable_id(context.project_id)) {
        notes.push_back(fmt::format("The GitHub Copilot recorders were not installed because the project id is not "
                                    "safe to embed in a hook command; {} was left untouched.",
                                    kCopilotHooksFile));
        return HooksWrite::Unchanged;
    }
    const auto content = copilot_hooks_content(context.project_id, context.events);
    if (!content) return drop_hooks_file(context.root, notes);

    const fs::path path = copilot_hooks_path(context.root);
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    const std::string text = to_pretty_json(*content);
    auto existing = read_file_inside_root(context.root, path);
    if (!existing) return std::unexpected(IntegrationError::Io{path, agent_file_error_to_io(existing.error())});
    if (*existing) {
        const HooksFileVerdict verdict = foreign_hooks_file_reason(**existing);
        if (verdict.kind == Kind::Mixed) {
            return std::unexpected(left_untouched(fmt::format(
                "{}, so Kestrune did not update its recorders; move what you added to another file in .github/hooks",
                kMixedReason)));
        }
        if (verdict.kind == Kind::Foreign) return std::unexpected(left_untouched(verdict.reason));
        if (**existing == text) return HooksWrite::Unchanged;
    }
    auto written = write_file_atomic(context.root, path, text);
    if (!written) return std::unexpected(std::move(written.error()));
    return HooksWrite::Written;
}

std::optional<IntegrationError> copilot_disconnect_check(const fs::path& root) {
    auto text = read_file_inside_root(root, copilot_hooks_path(root));
    if (!text || !*text) return std::nullopt;
    return disconnect_refusal(**text);
}

IntegrationResult<bool> remove_copilot_hooks(const fs::path& root, std::vector<std::string>& notes) {
    const auto text = read_hooks(root, notes);
    if (!text) return false;
    if (auto refusal = disconnect_refusal(*text)) return std::unexpected(std::move(*refusal));
    if (foreign_hooks_file_reason(*text).kind != Kind::Own) return false;
    return delete_file_and_empty_folder(root, copilot_hooks_path(root));
}

}  // namespace kestrune::integrations::agents
