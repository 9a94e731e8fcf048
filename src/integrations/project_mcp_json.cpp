/*
 * Puts the `kestrune` server entry into a project's `.mcp.json`, checks it and takes it out again,
 * for several agents sharing the one file. A marker object at the top level lists the agents that
 * use the entry; connecting adds an id to it, and the entry is removed once no known agent is
 * left. The functions on a JSON value change it in memory only, while `upsert_project_mcp_json`
 * and `release_project_mcp_json` read the file, apply them and hand over the new text. The entry
 * carries the bearer token, so both go through the helpers for token files. Their edits are
 * lambdas that read the file afresh at each run, so a result must come from the latest run.
 */
#include "integrations/project_mcp_json.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/managed_markers.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kServerName = "kestrune";
constexpr std::string_view kServers = "mcpServers";
// The agents whose integrations use the file; any other id in the marker is unknown.
constexpr std::array<std::string_view, 2> kKnownAgents = {kClaudeMcpJsonAgent.id, kCopilotMcpJsonAgent.id};
// A marker without an `agents` list stands for this agent alone. `set_managed_agents` and
// `managed_agents_of` both depend on that, so another default would change what markers already in
// files mean.
constexpr std::string_view kDefaultAgent = kClaudeMcpJsonAgent.id;
constexpr std::int64_t kMarkerVersion = 1;

// Gives null for a value that is no object, so lookups can be chained through a file of any shape.
// A member holding JSON null is still found: the pointer is then non-null and leads to a null
// value.
const json* member_of(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(std::string(key));
    return found == value.end() ? nullptr : &*found;
}

const json* object_member(const json& value, std::string_view key) {
    const json* member = member_of(value, key);
    return member && member->is_object() ? member : nullptr;
}

// Returns whatever stands under the name, an object or not; a caller that needs an object must
// check.
const json* server_entry(const json& value) {
    const json* servers = object_member(value, kServers);
    return servers ? member_of(*servers, kServerName) : nullptr;
}

// `"tools": ["*"]`, the shape of an entry older versions wrote.
bool has_star_tools(const json& entry) {
    // Matches exactly one element, the string "*"; a list such as ["*","x"] does not count.
    const json* tools = member_of(entry, "tools");
    return tools && tools->is_array() && tools->size() == 1 && (*tools)[0].is_string() &&
           (*tools)[0].get<std::string>() == "*";
}

// Writes the counterpart of what `managed_agents_of` reads: the default agent alone is stored by
// having no list. Both callers pass at least one id.
void set_managed_agents(json& marker, const std::vector<std::string>& ids) {
    if (ids.size() == 1 && ids[0] == kDefaultAgent) {
        marker.erase("agents");
    } else {
        marker["agents"] = ids;
    }
}

bool names_known_agent(const std::vector<std::string>& ids) {
    return std::any_of(ids.begin(), ids.end(), [](const std::string& id) {
        return std::find(kKnownAgents.begin(), kKnownAgents.end(), id) != kKnownAgents.end();
    });
}

// `is_entry_current` compares the file against this exact text, as it does with `bearer`, so a
// change to either format makes entries already written read as out of date.
std::string mcp_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/mcp", port); }
std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

json new_server_entry(const ConnectContext& context) {
    return json{{"type", "http"}, {"url", mcp_url(context.port)}, {"headers", {{"Authorization", bearer(context.mcp_token)}}}};
}

// The file as a strict agent reads it before an edit: a missing file is an empty object, one that
// is not JSON even with comments is refused.
IntegrationResult<json> read_strictly(const fs::path& root, const fs::path& path, const McpJsonAgent& agent,
                                      AgentJsonForm& form) {
    auto text = read_file_inside_root(root, path);
    if (!text) {
        if (text.error().kind == AgentFileError::Kind::Io) return std::unexpected(IntegrationError::Io{path, text.error().io});
        return std::unexpected(IntegrationError::UnsafePath{text.error()});
    }
    // No file is not an error: the edit starts from an empty object.
    if (!*text) return json::object();
    if (auto value = agent_json_value(**text, form)) return std::move(*value);
    // Parsed a second time only to word the refusal. If this parse succeeds, the content is good
    // JSON and the layout is what stopped the edit; otherwise the parser's own message is given.
    auto refused = parse_agent_json(**text);
    const std::string why = refused ? std::string("its layout cannot be read for an edit") : refused.error().message;
    return std::unexpected(IntegrationError::Serialize{
        fmt::format("{} is not valid JSON ({}), so it was left untouched. Fix it and connect {} again.",
                    kProjectMcpJson, why, agent.display_name)});
}

std::string plain_text(const json& value) { return util::json::write(value, util::json::Style::Pretty); }

// The value as it would be without the new stamp: when it equals the file's value, the write
// would change nothing but the time of writing.
bool only_stamp_differs(const json& before, json after) {
    const json* old_marker = object_member(before, kManagedMarkerKey);
    const json* old_stamp = old_marker ? member_of(*old_marker, "installed_at") : nullptr;
    if (!old_stamp) return false;
    after[std::string(kManagedMarkerKey)]["installed_at"] = *old_stamp;
    return after == before;
}


}  // namespace

// Reads the ids sorted and without repeats: a list ["b","a","b",3] gives a and b. A marker whose
// list is empty gives no ids, unlike a marker with no list, which gives the default agent.
std::vector<std::string> managed_agents_of(const json& value) {
    if (const json* marker = object_member(value, kManagedMarkerKey)) {
        const json* agents = member_of(*marker, "agents");
        if (!agents || !agents->is_array()) return {std::string(kDefaultAgent)};
        std::vector<std::string> ids;
        for (const json& item : *agents) {
            if (item.is_string()) ids.push_back(item.get<std::string>());
        }
        // `std::unique` drops only neighbours, so the sort has to come first.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }
    // A marker may also stand inside `mcpServers`; it counts for the default agent, and only when
    // there is no marker object at the top level.
    const json* servers = object_member(value, kServers);
    if (servers && object_member(*servers, kManagedMarkerKey)) return {std::string(kDefaultAgent)};
    return {};
}

bool is_agent_managed(const json& value, std::string_view agent_id) {
    const auto ids = managed_agents_of(value);
    return std::find(ids.begin(), ids.end(), agent_id) != ids.end();
}

// Compares the address, the token and the absence of the star `tools` list. Other members of the
// entry, `type` among them, do not make it out of date.
bool is_entry_current(const json& value, const ConnectContext& context) {
    const json* entry = server_entry(value);
    if (!entry || !entry->is_object()) return false;
    const json* url = member_of(*entry, "url");
    const json* headers = object_member(*entry, "headers");
    const json* authorization = headers ? member_of(*headers, "Authorization") : nullptr;
    return url && url->is_string() && url->get<std::string>() == mcp_url(context.port) && authorization &&
           authorization->is_string() && authorization->get<std::string>() == bearer(context.mcp_token) &&
           !has_star_tools(*entry);
}

// True, for example, for a marker with "agents": [] beside a `kestrune` entry, or for one that
// lists only ids unknown here.
bool has_unclaimed_server_entry(const json& value) {
    const json* servers = object_member(value, kServers);
    return object_member(value, kManagedMarkerKey) && servers && member_of(*servers, kServerName) &&
           !names_known_agent(managed_agents_of(value));
}

// On an error `value` may already carry the new marker, since `mcpServers` is checked after it is
// set. The caller must then drop the value instead of writing it.
IntegrationResult<void> upsert_kestrune_entry(json& value, std::string_view agent_id, const ConnectContext& context) {
    // Read before the marker is replaced below; afterwards the ids of the other agents would be
    // lost.
    std::vector<std::string> ids = managed_agents_of(value);
    ids.emplace_back(agent_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Must come before the first `[]` with a key, which throws on an array or a scalar.
    if (!value.is_object()) return std::unexpected(IntegrationError::Serialize{".mcp.json root must be an object"});

    // The marker is built anew, so members other than these and the agent list do not survive a
    // connect.
    json marker{{"version", kMarkerVersion},
                {"project_id", context.project_id},
                {"installed_at", util::time::format_rfc3339_seconds(util::time::Clock::now())}};
    set_managed_agents(marker, ids);
    value[std::string(kManagedMarkerKey)] = std::move(marker);

    // `[]` adds a null member when the key is missing, so a missing `mcpServers` and one written
    // as null both become an empty object.
    json& servers = value[std::string(kServers)];
    if (servers.is_null()) servers = json::object();
    if (!servers.is_object()) return std::unexpected(IntegrationError::Serialize{"mcpServers must be an object"});
    // The marker now stands at the top level; the one in the older place must not remain beside
    // it.
    servers.erase(std::string(kManagedMarkerKey));
    // Replaces the entry whole, which also drops a star `tools` list and anything else added to
    // it.
    servers[std::string(kServerName)] = new_server_entry(context);
    return {};
}

// Returns whether the value changed. The entry stays while another known agent is listed; an
// unknown id does not hold it, so releasing the only known agent of two removes marker and entry
// together.
bool release_managed_agent(json& value, std::string_view agent_id) {
    const std::vector<std::string> ids = managed_agents_of(value);
    std::vector<std::string> remaining;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(remaining), [&](const std::string& id) { return id != agent_id; });
    if (!value.is_object()) return false;

    if (names_known_agent(remaining)) {
        // The agent was not listed, so there is nothing to release and no write is needed.
        if (remaining == ids) return false;
        auto marker = value.find(std::string(kManagedMarkerKey));
        if (marker != value.end() && marker->is_object()) set_managed_agents(*marker, remaining);
        auto servers = value.find(std::string(kServers));
        if (servers != value.end() && servers->is_object()) {
            auto entry = servers->find(std::string(kServerName));
            if (entry != servers->end() && has_star_tools(*entry)) entry->erase("tools");
        }
        return true;
    }

    // Reached whether or not the agent was listed, so a `kestrune` entry without any marker goes
    // too. `mcpServers` itself stays, even when this leaves it empty.
    bool removed = value.erase(std::string(kManagedMarkerKey)) > 0;
    auto servers = value.find(std::string(kServers));
    if (servers != value.end() && servers->is_object()) {
        // `erase` stands left of `||` so that it runs even when `removed` is already true; the
        // other way round, the short circuit would leave the entry in the file.
        removed = servers->erase(std::string(kServerName)) > 0 || removed;
        removed = servers->erase(std::string(kManagedMarkerKey)) > 0 || removed;
    }
    return removed;
}

// A file that is missing, cannot be read or does not parse gives none in each case; callers cannot
// tell these apart.
std::optional<json> read_project_mcp_json(const fs::path& root) {
    auto text = read_file_inside_root(root, root / kProjectMcpJson);
    if (!text || !*text) return std::nullopt;
    auto value = parse_agent_json(**text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

McpJsonInspection inspect_project_mcp_json(const ConnectContext& context, const McpJsonAgent& agent) {
    using Verdict = McpJsonInspection::Verdict;
    auto tracked = is_tracked_by_git(context.root, kProjectMcpJson);
    // Only a definite "not tracked" allows a write. When git could not answer, the code goes on as
    // for a tracked file and reports git's error in place of the tracking one.
    if (tracked && !*tracked) return {Verdict::Write, std::nullopt};

    const std::string file(kProjectMcpJson);
    const std::string name(agent.display_name);
    auto value = read_project_mcp_json(context.root);
    // An agent already listed is deferred when its entry is out of date, and one not listed is
    // refused further down. A current entry needs no write, so tracking does not matter for it. A
    // file that could not be read counts as not listing the agent.
    if (value && is_agent_managed(*value, agent.id)) {
        if (is_entry_current(*value, context)) return {Verdict::AlreadyCurrent, std::nullopt};
        if (tracked) return {Verdict::Deferred, IntegrationError(IntegrationError::TrackedTokenPresent{file, name})};
        return {Verdict::Deferred, tracked.error()};
    }
    if (tracked) return {Verdict::Refused, IntegrationError(IntegrationError::TokenFileTracked{file, name})};
    return {Verdict::Refused, tracked.error()};
}

IntegrationResult<McpJsonUpsert> upsert_project_mcp_json(const ConnectContext& context, const McpJsonAgent& agent,
                                                         std::vector<std::string>& warnings) {
    const fs::path path = context.root / kProjectMcpJson;
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    auto connected = connect_token_file(context.root, kProjectMcpJson, agent.display_name,
                                        [&]() -> IntegrationResult<AgentFileEdit> {
        AgentJsonForm form;
        auto read = agent.strict ? read_strictly(context.root, path, agent, form)
                                 : read_agent_json(context.root, path, form, warnings);
        if (!read) return std::unexpected(read.error());
        // Edited as a copy, because `*read` is needed unchanged for the comparison below.
        json value = *read;
        if (auto upserted = upsert_kestrune_entry(value, agent.id, context); !upserted) {
            return std::unexpected(upserted.error());
        }
        // No new text means nothing to write, so connecting again with the same port and token
        // does not touch the file just to renew its stamp.
        if (only_stamp_differs(*read, value)) return AgentFileEdit{form.read, std::nullopt};
        auto text = render_agent_json(context.root, path, form, value, plain_text(value), warnings);
        if (!text) return std::unexpected(text.error());
        return AgentFileEdit{form.read, std::move(*text)};
    });
    if (!connected) return std::unexpected(std::move(connected.error()));
    McpJsonUpsert outcome;
    outcome.written = connected->written;
    outcome.gitignore_updated = connected->gitignore_updated;
    return outcome;
}

IntegrationResult<McpJsonRelease> release_project_mcp_json(const fs::path& root, const McpJsonAgent& agent,
                                                          std::vector<std::string>& warnings) {
    const fs::path path = root / kProjectMcpJson;
    McpJsonRelease outcome;
    // Kept outside the lambda, like `outcome`, so that the preparation below is done at most once
    // however often the edit runs.
    bool prepared = false;
    auto released = edit_while_unchanged(kProjectMcpJson, agent.display_name, EditRoad::Disconnect,
                                         [&]() -> IntegrationResult<bool> {
        AgentJsonForm form;
        bool unread = false;
        auto value = read_agent_json_for_disconnect(root, path, form, warnings, &unread);
        if (!value) {
            outcome = McpJsonRelease{false, unread};
            return true;
        }
        outcome.changed = release_managed_agent(*value, agent.id);
        // Asked after the release, so it tells whether agents remain in the marker.
        outcome.still_managed = !managed_agents_of(*value).empty();
        if (!outcome.changed) return true;
        auto text = released_agent_json(root, path, form, *value, *value, plain_text(*value), warnings);
        if (!text) return std::unexpected(text.error());
        if (!*text) return true;
        // The entry is still there when another known agent uses it. The new text then holds the
        // token, and the file has to be prepared for that before the write; once the entry is
        // gone, no preparation is needed.
        const bool token_left = server_entry(*value) != nullptr;
        const TokenContent content = token_left ? TokenContent::Holds : TokenContent::Removed;
        if (token_left && !std::exchange(prepared, true)) {
            if (auto ready = prepare_token_write(root, kProjectMcpJson, agent.display_name, content); !ready) {
                return std::unexpected(ready.error());
            }
        }
        return write_token_file_if_unchanged(root, kProjectMcpJson, form.read, **text, content);
    });
    if (!released) return std::unexpected(std::move(released.error()));
    return outcome;
}

}  // namespace kestrune::integrations
