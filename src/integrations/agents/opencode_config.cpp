#include "integrations/agents/opencode_config.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/managed_markers.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

using nlohmann::json;

constexpr std::string_view kInstructionSuffix = "/.kestrune/hooks/opencode-session-start.md";

std::string slashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string root_text(const std::filesystem::path& root) {
    std::string text = strip_verbatim_prefix(slashes(util::text::to_utf8_lossy(root.string())));
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

IntegrationError not_an_object(std::string_view member) {
    return IntegrationError::Serialize{fmt::format("opencode.json: `{}` must be an object", member)};
}

bool is_kestrune_instruction(const json& item, const std::filesystem::path& root) {
    return item.is_string() &&
           normalise_instruction_path(item.get_ref<const std::string&>(), root_text(root), true).ends_with(kInstructionSuffix);
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view text) {
    if (text.starts_with("//?/UNC/") && text.size() > 7) return "//" + std::string(text.substr(8));
    if (text.starts_with("//?/")) return std::string(text.substr(4));
    return std::string(text);
}

std::string normalise_instruction_path(std::string_view path, std::string_view base, bool lower) {
    std::string text = strip_verbatim_prefix(slashes(path));
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!text.starts_with('/') && !drive) {
        std::string prefix = strip_verbatim_prefix(slashes(base));
        while (prefix.ends_with('/')) prefix.pop_back();
        text = prefix + "/" + text;
    }
    const std::string lead = text.starts_with("//") ? "//" : text.starts_with('/') ? "/" : "";
    std::vector<std::string> parts;
    std::size_t begin = lead.size();
    while (begin <= text.size()) {
        std::size_t end = text.find('/', begin);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (lead.empty()) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = lead;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return lower ? util::to_lower_unicode(out) : out;
}

std::string opencode_instruction_entry(const std::filesystem::path& root) {
    return root_text(root) + std::string(kInstructionSuffix);
}

IntegrationResult<void> upsert_opencode_config(json& config, const ConnectContext& context, bool add_schema) {
    if (!config.is_object()) return std::unexpected(IntegrationError::Serialize{"opencode.json root must be an object"});
    json instructions = json::array();
    if (auto it = config.find("instructions"); it != config.end()) {
        if (it->is_array()) {
            instructions = *it;
        } else if (it->is_string()) {
            instructions.push_back(*it);
        } else if (!it->is_null()) {
            return std::unexpected(IntegrationError::Serialize{"instructions must be an array"});
        }
    }
    if (add_schema) config["$schema"] = kOpenCodeSchema;
    json& mcp = config["mcp"];
    if (mcp.is_null()) mcp = json::object();
    if (!mcp.is_object()) return std::unexpected(not_an_object("mcp"));
    mcp.erase("kestrune");
    json& servers = mcp["servers"];
    if (servers.is_null()) servers = json::object();
    if (!servers.is_object()) return std::unexpected(not_an_object("servers"));
    servers["kestrune"] = json{
        {"headers",
         {{"Authorization", "Bearer " + context.mcp_token},
          {std::string(kManagedHeader), "1"},
          {"X-Kestrune-Project", context.project_id}}},
        {"oauth", false},
        {"type", "remote"},
        {"url", fmt::format("http://127.0.0.1:{}/mcp", context.port)},
    };
    // Our entry takes the place of any earlier one of ours: after the folder was renamed and linked
    // again, the entry that names the old folder would otherwise stay, and a project later linked at
    // that path would feed its digest to this project's OpenCode as binding instructions.
    const std::string entry = opencode_instruction_entry(context.root);
    const std::string wanted = normalise_instruction_path(entry, root_text(context.root), true);
    json kept = json::array();
    bool placed = false;
    for (json& item : instructions) {
        if (!is_kestrune_instruction(item, context.root)) {
            kept.push_back(std::move(item));
            continue;
        }
        if (placed) continue;
        const bool current =
            normalise_instruction_path(item.get_ref<const std::string&>(), root_text(context.root), true) == wanted;
        kept.push_back(current ? std::move(item) : json(entry));
        placed = true;
    }
    if (!placed) kept.push_back(entry);
    config["instructions"] = std::move(kept);
    return {};
}

bool release_opencode_config(json& config, const std::filesystem::path& root) {
    if (!config.is_object() || config.empty()) return false;
    bool changed = false;
    if (auto mcp = config.find("mcp"); mcp != config.end() && mcp->is_object()) {
        changed = mcp->erase("kestrune") > 0;
        if (auto servers = mcp->find("servers"); servers != mcp->end() && servers->is_object()) {
            changed = servers->erase("kestrune") > 0 || changed;
        }
    }
    auto instructions = config.find("instructions");
    if (instructions == config.end()) return changed;
    if (instructions->is_string() && is_kestrune_instruction(*instructions, root)) {
        config.erase(instructions);
        return true;
    }
    if (instructions->is_array()) {
        json kept = json::array();
        for (const json& item : *instructions) {
            if (!is_kestrune_instruction(item, root)) kept.push_back(item);
        }
        if (kept.size() != instructions->size()) {
            *instructions = std::move(kept);
            return true;
        }
    }
    return changed;
}

bool opencode_entry_is_managed(const json& config) {
    const json* at = &config;
    for (const char* key : {"mcp", "servers", "kestrune", "headers"}) {
        if (!at->is_object()) return false;
        auto it = at->find(key);
        if (it == at->end()) return false;
        at = &*it;
    }
    if (!at->is_object()) return false;
    auto marker = at->find(std::string(kManagedHeader));
    return marker != at->end() && marker->is_string() && marker->get_ref<const std::string&>() == "1";
}

}  // namespace kestrune::integrations::agents
