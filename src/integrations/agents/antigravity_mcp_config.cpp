#include "integrations/agents/antigravity_mcp_config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/json_layout.hpp"
#include "integrations/left_file.hpp"
#include "integrations/managed_markers.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using Object = OrderedJson::Object;

constexpr std::string_view kServer = "kestrune";

std::size_t count_key(const Object& object, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(object.begin(), object.end(), [&](const OrderedJson::Entry& e) { return e.key == key; }));
}

IntegrationError refusal(std::string text) { return IntegrationError::Serialize{std::move(text)}; }

IntegrationError duplicate_key_refusal(std::string_view key) {
    return refusal(fmt::format(
        "{} has more than one `{}` key, so Kestrune left it untouched. Keep one, then connect Antigravity again.",
        kAntigravityMcpConfigFile, key));
}

// The last `mcpServers` when it is an object.
const Object* servers_of(const OrderedJson& root) {
    const auto* object = root.as_object();
    const OrderedJson* servers = object ? object_get_last(*object, "mcpServers") : nullptr;
    return servers ? servers->as_object() : nullptr;
}

// The strictness display without its leading "the file ".
std::string strictness_text(const StrictJsonError& strictness) {
    std::string text = strictness.display();
    while (text.starts_with("the file ")) text.erase(0, 9);
    return text;
}

bool names_kestrune_server(std::string_view text) {
    return text.find("\"kestrune\"") != std::string_view::npos || text.find(kManagedHeader) != std::string_view::npos;
}

}  // namespace

fs::path antigravity_mcp_config_path(const fs::path& root) { return root / ".agents" / "mcp_config.json"; }

OrderedJson new_mcp_config_entry(const ConnectContext& context) {
    return OrderedJson(Object{
        {"serverUrl", fmt::format("http://127.0.0.1:{}/mcp", context.port)},
        {"headers", OrderedJson(Object{{"Authorization", fmt::format("Bearer {}", context.mcp_token)},
                                       {std::string(kManagedHeader), "1"}})}});
}

bool is_kept_mcp_config_field(std::string_view name) {
    if (name.empty() || name == "serverUrl" || name == "headers") return true;
    std::string normalised;
    for (char c : name) {
        if (c != '-' && c != '_') normalised += c;
    }
    // The transport names are ASCII, and no other character lower-cases onto an ASCII letter of
    // theirs, so ASCII lower-casing decides as full lower-casing would.
    normalised = util::text::to_lower_ascii(normalised);
    static constexpr std::string_view kTransport[] = {"url",     "env",     "type",    "args",
                                                      "httpurl", "headers", "command", "serverurl"};
    return std::find(std::begin(kTransport), std::end(kTransport), normalised) == std::end(kTransport);
}

std::optional<std::string> repeated_mcp_config_entry_key(const OrderedJson& entry) {
    const auto* object = entry.as_object();
    if (!object) return std::nullopt;
    for (std::string_view key : {"serverUrl", "headers"}) {
        if (count_key(*object, key) > 1) return std::string(key);
    }
    const OrderedJson* headers = object_get_last(*object, "headers");
    const auto* header_object = headers ? headers->as_object() : nullptr;
    if (!header_object || header_object->empty()) return std::nullopt;
    for (std::string_view key : {std::string_view("Authorization"), kManagedHeader}) {
        if (count_key(*header_object, key) > 1) return std::string(key);
    }
    return std::nullopt;
}

void refresh_mcp_config_entry(OrderedJson& entry, const ConnectContext& context) {
    Object* object = entry.as_object();
    if (!object) return;
    std::erase_if(*object, [](const OrderedJson::Entry& e) { return !is_kept_mcp_config_field(e.key); });
    object_set(*object, "serverUrl", fmt::format("http://127.0.0.1:{}/mcp", context.port));
    OrderedJson* headers = object_get_last(*object, "headers");
    Object* header_object = headers ? headers->as_object() : nullptr;
    if (!header_object) return;
    const auto is_authorization = [](const OrderedJson::Entry& e) {
        return util::text::to_lower_ascii(e.key) == "authorization";
    };
    const auto first = std::find_if(header_object->begin(), header_object->end(), is_authorization);
    std::size_t position = static_cast<std::size_t>(first - header_object->begin());
    position -= static_cast<std::size_t>(std::count_if(header_object->begin(), first, is_authorization));
    std::erase_if(*header_object, is_authorization);
    position = std::min(position, header_object->size());
    header_object->insert(header_object->begin() + static_cast<std::ptrdiff_t>(position),
                          OrderedJson::Entry{"Authorization", fmt::format("Bearer {}", context.mcp_token)});
    std::erase_if(*header_object, [](const OrderedJson::Entry& e) {
        return e.key != kManagedHeader && util::text::to_lower_ascii(e.key) == util::text::to_lower_ascii(kManagedHeader);
    });
}

IntegrationResult<void> upsert_mcp_config_entry(OrderedJson& root, const ConnectContext& context) {
    Object* object = root.as_object();
    if (!object) return std::unexpected(refusal(fmt::format("{} root must be an object", kAntigravityMcpConfigFile)));
    if (auto key = repeated_mcp_config_key(root)) return std::unexpected(duplicate_key_refusal(*key));
    if (const OrderedJson* servers = object_get_last(*object, "mcpServers")) {
        const auto* server_object = servers->as_object();
        if (!server_object) {
            return std::unexpected(
                refusal(fmt::format("{}: `{}` must be an object", kAntigravityMcpConfigFile, "mcpServers")));
        }
        if (const OrderedJson* ours = object_get_last(*server_object, kServer)) {
            if (!has_managed_marker(*ours)) {
                return std::unexpected(refusal(fmt::format(
                    "{} already has a `{}` server that Kestrune did not write. Remove or rename it, then connect "
                    "Antigravity again.",
                    kAntigravityMcpConfigFile, kServer)));
            }
            if (auto key = repeated_mcp_config_entry_key(*ours)) return std::unexpected(duplicate_key_refusal(*key));
        }
    } else {
        object->push_back({"mcpServers", OrderedJson(Object{})});
    }
    Object& servers = *object_get_last(*object, "mcpServers")->as_object();
    if (OrderedJson* ours = object_get_last(servers, kServer); ours && ours->as_object()) {
        refresh_mcp_config_entry(*ours, context);
    } else {
        servers.push_back({std::string(kServer), new_mcp_config_entry(context)});
    }
    return {};
}

IntegrationError mcp_config_not_strict_error(const StrictJsonError& strictness) {
    return new_agent_issue(kAntigravityMcpConfigFile, kAntigravityName,
                           fmt::format("{} and still names the `kestrune` server", strictness_text(strictness)),
                           "Make it strict JSON (no comments, no trailing commas, no byte order mark), or remove the "
                           "`kestrune` server from it by hand");
}

std::optional<IntegrationError> mcp_config_duplicate_key_error(const OrderedJson& root) {
    const auto key = repeated_mcp_config_key(root);
    if (!key || !kestrune_server_is_managed(root)) return std::nullopt;
    const std::string where = *key == kServer ? " under `mcpServers`" : "";
    return new_agent_issue(kAntigravityMcpConfigFile, kAntigravityName,
                           fmt::format("has `{}` more than once{}", *key, where),
                           fmt::format("Leave one `{}`{}", *key, where));
}

std::optional<IntegrationError> mcp_config_disconnect_check(const fs::path& root) {
    auto text = read_file_inside_root(root, antigravity_mcp_config_path(root));
    if (!text || !*text) return std::nullopt;
    auto strict = strict_json_check(**text);
    if (!strict) {
        if (names_kestrune_server(**text)) return mcp_config_not_strict_error(strict.error());
        return std::nullopt;
    }
    return mcp_config_duplicate_key_error(strict->value());
}

namespace {

// `remove_mcp_config_entry` on the file as read once; none, with nothing written, when Antigravity
// replaced the file since the read.
IntegrationResult<std::optional<McpConfigRemoval>> remove_mcp_config_entry_as_read(const fs::path& root,
                                                                                    std::vector<std::string>& notes) {
    const fs::path path = antigravity_mcp_config_path(root);
    auto text = read_file_inside_root(root, path);
    if (!text) {
        notes.push_back(fmt::format(
            "could not read {}, so Kestrune left it untouched; it may still hold the access token if {} was "
            "connected: {}",
            path.string(), kAntigravityName, text.error().display()));
        return McpConfigRemoval::LeftWithNote;
    }
    if (!*text) return McpConfigRemoval::NothingToRemove;
    auto strict = strict_json_check(**text);
    if (!strict) {
        if (names_kestrune_server(**text)) return std::unexpected(mcp_config_not_strict_error(strict.error()));
        notes.push_back(fmt::format(
            "{} {}, so Kestrune could not remove its entry and left the file untouched; it still holds the access "
            "token if {} was connected. {} and disconnect again, or delete the `kestrune` server by hand.",
            path.string(), strictness_text(strict.error()), kAntigravityName,
            strict.error().reason == "comments" ? "Remove the comments" : "Fix it"));
        return McpConfigRemoval::LeftWithNote;
    }
    if (auto refused = mcp_config_duplicate_key_error(strict->value())) return std::unexpected(std::move(*refused));
    if (auto key = repeated_mcp_config_key(strict->value())) {
        notes.push_back(fmt::format(
            "{} has more than one `{}` key, so Kestrune could not remove its entry and left the file untouched; it "
            "still holds the access token if {} was connected. Keep one and disconnect again.",
            path.string(), *key, kAntigravityName));
        return McpConfigRemoval::LeftWithNote;
    }
    const Object* servers = servers_of(strict->value());
    const OrderedJson* ours = servers ? object_get_last(*servers, kServer) : nullptr;
    if (!ours) return McpConfigRemoval::NothingToRemove;
    if (!has_managed_marker(*ours)) return McpConfigRemoval::ForeignLeft;

    // What the connects put in besides the server goes as well, the file only when they made it.
    OrderedJson edited = strict->value();
    object_remove_all(*object_get_last(*edited.as_object(), "mcpServers")->as_object(), kServer);
    const AddedMembers added = added_members(root, kAntigravityMcpConfigFile);
    drop_added_members(edited, added);
    if (added.created_file && edited.as_object()->empty()) {
        auto removed = remove_file_inside_root(root, path);
        if (!removed) return std::unexpected(std::move(removed.error()));
        forget_added_members(root, kAntigravityMcpConfigFile);
        return McpConfigRemoval::Removed;
    }
    auto rendered = render_json_text(*strict, edited);
    if (!rendered) return std::unexpected(refusal(rendered.error().payload_text()));
    auto written = write_token_file_if_unchanged(root, kAntigravityMcpConfigFile, **text, *rendered,
                                                 TokenContent::Removed);
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::nullopt;
    forget_added_members(root, kAntigravityMcpConfigFile);
    return McpConfigRemoval::Removed;
}

}  // namespace

IntegrationResult<McpConfigRemoval> remove_mcp_config_entry(const fs::path& root, std::vector<std::string>& notes) {
    return edit_until_done(kAntigravityMcpConfigFile, kAntigravityName, EditRoad::Disconnect,
                           McpConfigRemoval::NothingToRemove, [&] { return remove_mcp_config_entry_as_read(root, notes); });
}

}  // namespace kestrune::integrations::agents
