#include "hook_install/hook_seeder.hpp"

#include <array>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/hooks.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/recorder_detection.hpp"
#include "logging/log.hpp"

namespace kestrune::hook_install {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kTarget = "kestrune_lib::services::hook_seeder";

constexpr std::array<std::string_view, 2> kSettingsFiles = {".claude/settings.local.json", ".claude/settings.json"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEventMap = {{
    {"SessionStart", "session_start"},
    {"UserPromptSubmit", "user_prompt_submit"},
    {"PreToolUse", "pre_tool_use"},
    {"PostToolUse", "post_tool_use"},
    {"Stop", "stop"},
    {"PreCompact", "pre_compact"},
}};

std::optional<std::string_view> canonical_event(std::string_view native) {
    for (const auto& [name, canonical] : kEventMap) {
        if (name == native) return canonical;
    }
    return std::nullopt;
}

bool is_skippable(const integrations::AgentFileError& error) {
    if (error.kind != integrations::AgentFileError::Kind::Io) return false;
    const auto kind = error.io.kind;
    return kind == integrations::IoKind::NotFound || kind == integrations::IoKind::InvalidInput ||
           kind == integrations::IoKind::NotRegularFile ||
           kind == integrations::IoKind::IsADirectory;
}

// The first settings file that can be read, or none.
Result<std::optional<std::string>> find_settings(const fs::path& root) {
    for (const auto relative : kSettingsFiles) {
        const fs::path path = root / fs::path(std::string(relative));
        auto read = integrations::read_file_inside_root(root, path);
        if (read) {
            if (*read) return std::move(*read);
            continue;
        }
        const auto& error = read.error();
        if (error.kind != integrations::AgentFileError::Kind::Io) {
            logging::warn(kTarget, "not seeding hooks from linked settings file",
                          {{"path", path.string()}, {"error", error.display()}});
            continue;
        }
        if (is_skippable(error)) continue;
        return fail(AppError::internal(error.display()));
    }
    return std::optional<std::string>{};
}

}  // namespace

std::vector<SeedHook> hooks_in_settings(const std::string& text) {
    std::vector<SeedHook> found;
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception&) {
        return found;
    }
    if (!document.is_object()) return found;
    const auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object()) return found;

    std::map<std::string, std::uint64_t> uses;
    // nlohmann's objects iterate in byte order of their keys, the order seeding follows.
    for (const auto& [native, groups] : hooks->items()) {
        const auto event = canonical_event(native);
        if (!event) {
            logging::debug(kTarget, "dropping native hook event with no canonical mapping", {{"native_event", native}});
            continue;
        }
        if (!groups.is_array()) continue;
        for (const auto& group : groups) {
            if (!group.is_object()) continue;
            const auto entries = group.find("hooks");
            if (entries == group.end() || !entries->is_array()) continue;
            std::optional<std::string> matcher;
            if (const auto m = group.find("matcher"); m != group.end() && m->is_string()) matcher = m->get<std::string>();
            for (const auto& entry : *entries) {
                if (!entry.is_object()) continue;
                const auto command = entry.find("command");
                if (command == entry.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
                    continue;
                }
                const std::string& action = command->get_ref<const std::string&>();
                if (integrations::mentions_recorder(action)) {
                    logging::debug(kTarget, "skipping seeded hook that matches a canonical Kestrune install form",
                                   {{"action", action}});
                    continue;
                }
                const std::string base = matcher && !matcher->empty() ? fmt::format("{}:{}", *event, *matcher)
                                                                      : std::string(*event);
                const std::uint64_t use = ++uses[base];
                found.push_back({use == 1 ? base : fmt::format("{}#{}", base, use), std::string(*event), action, matcher});
            }
        }
    }
    return found;
}

Result<std::uint64_t> seed_hooks_from_settings(db::Connection& connection, const std::string& project_id,
                                               const fs::path& root) {
    auto text = find_settings(root);
    if (!text) return fail(std::move(text.error()));
    if (!*text) return 0;
    const std::vector<SeedHook> found = hooks_in_settings(**text);
    if (found.empty()) return 0;

    auto existing = db::queries::list_project_hooks(connection, project_id);
    if (!existing) return fail(std::move(existing.error()));
    std::set<std::pair<std::string, std::string>> present;
    for (const auto& hook : *existing) present.emplace(hook.trigger_event, hook.action);

    std::uint64_t inserted = 0;
    for (const auto& seed : found) {
        if (present.contains({seed.trigger_event, seed.action})) continue;
        db::queries::NewHook row{project_id, seed.name,  seed.trigger_event, seed.action, 0,
                                 true,       seed.matcher, std::string("medium"), std::string("open")};
        auto stored = db::queries::insert_seed_hook(connection, row);
        if (!stored) return fail(std::move(stored.error()));
        ++inserted;
    }
    return inserted;
}

}  // namespace kestrune::hook_install
