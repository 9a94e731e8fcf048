#include "hook_install/hook_selection.hpp"

#include <set>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "integrations/agent_json_file.hpp"
#include "integrations/recorder/envelope_readers.hpp"
#include "integrations/recorder/recorder_command.hpp"

namespace kestrune::hook_install {

namespace {

using db::queries::Hook;

bool is_envelope_event(const std::string& event) { return event == "session_start" || event == "user_prompt_submit"; }

bool targets(const Hook& hook, InstallTarget target) {
    const std::string_view id = install_target_id(target);
    for (const auto& entry : hook.install_targets) {
        if (entry == id) return true;
    }
    return false;
}

void collect_json_commands(const nlohmann::json& value, std::set<std::string>& out) {
    if (value.is_array()) {
        for (const auto& item : value) collect_json_commands(item, out);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == "command" && member.is_string()) {
                out.insert(member.get<std::string>());
            } else {
                collect_json_commands(member, out);
            }
        }
    }
}

void collect_toml_commands(const toml::node& node, std::set<std::string>& out) {
    if (const auto* array = node.as_array()) {
        for (const auto& item : *array) collect_toml_commands(item, out);
    } else if (const auto* table = node.as_table()) {
        for (const auto& [key, member] : *table) {
            if (key.str() == "command" && member.is_string()) {
                out.insert(std::string(*member.value<std::string_view>()));
            } else {
                collect_toml_commands(member, out);
            }
        }
    }
}

std::set<std::string> existing_commands(FileFormat format, const std::string& existing) {
    std::set<std::string> found;
    if (format == FileFormat::Json) {
        if (auto value = integrations::parse_agent_json(existing)) collect_json_commands(*value, found);
    } else if (format == FileFormat::Toml) {
        try {
            collect_toml_commands(toml::parse(existing), found);
        } catch (const toml::parse_error&) {
            found.clear();
        }
    }
    return found;
}

}  // namespace

std::vector<Hook> hooks_for_target(const std::vector<Hook>& hooks, InstallTarget target,
                                   const std::filesystem::path& root) {
    std::vector<Hook> selected;
    const std::string_view agent = target == InstallTarget::Codex ? "codex" : "claude";
    for (const Hook& hook : hooks) {
        if (!hook.active) continue;
        if (hook.system_origin && is_envelope_event(hook.trigger_event)) {
            Hook reader = hook;
            reader.action = integrations::recorder::envelope_reader_command(root, agent, hook.trigger_event,
                                                                            target != InstallTarget::Codex);
            selected.push_back(std::move(reader));
        } else if (targets(hook, target)) {
            selected.push_back(hook);
        }
    }
    return selected;
}

bool is_kestrune_built_command(const Hook& hook) {
    if (!hook.system_origin) return false;
    return is_envelope_event(hook.trigger_event) ||
           integrations::recorder::is_known_recorder_command(hook.project_id, hook.trigger_event, hook.action);
}

std::vector<std::string> new_hook_commands(FileFormat format, const std::string& existing, const std::vector<Hook>& hooks) {
    if (format == FileFormat::Markdown) return {};
    const std::set<std::string> present = existing_commands(format, existing);
    std::set<std::string> given;
    std::vector<std::string> fresh;
    for (const Hook& hook : hooks) {
        if (is_kestrune_built_command(hook) || present.contains(hook.action)) continue;
        if (given.insert(hook.action).second) fresh.push_back(hook.action);
    }
    return fresh;
}

}  // namespace kestrune::hook_install
