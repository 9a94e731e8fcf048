#include "api/project_ownership.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/handler_frame.hpp"
#include "api/project_access.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "util/json/reader.hpp"

namespace kestrune::api {

namespace {

using services::projects::ProjectReference;

constexpr std::string_view kProject = "project";
constexpr std::string_view kNoProjectRow = "";

struct ParameterKind {
    std::string_view through_param;
    std::string_view kind;
};

// Every path parameter of the internal set, by the template up to it.
constexpr std::array kInternalParameters{
    ParameterKind{"/project/:id", kProject},
    ParameterKind{"/project/:project_id", kProject},
    ParameterKind{"/projects/:project_id", kProject},
    ParameterKind{"/active-project/:project_id", kProject},
    ParameterKind{"/sync/status/:project_id", kProject},
    ParameterKind{"/sync/reconnect/:project_id", kProject},
    ParameterKind{"/phase/:id", "phase"},
    ParameterKind{"/phase/:phase_id", "phase"},
    ParameterKind{"/task/:id", "task"},
    ParameterKind{"/tasks/:task_id", "task"},
    ParameterKind{"/decision/:id", "decision"},
    ParameterKind{"/context-nodes/:id", "context_node"},
    ParameterKind{"/context-nodes/:node_id", "context_node"},
    ParameterKind{"/context-edges/:id", "context_edge"},
    ParameterKind{"/file-mappings/:id", "file_mapping"},
    ParameterKind{"/hook/:id", "hook"},
    ParameterKind{"/taxonomy/:id", "taxonomy_entry"},
    ParameterKind{"/enforcement/proposals/:id", "enforcement_proposal"},
    ParameterKind{"/receipts/:id", "ticket_receipt"},
    ParameterKind{"/changes/:id", "change_event"},
    ParameterKind{"/edge-changes/:id", "edge_change_event"},
    ParameterKind{"/pending-moves/:id", "pending_move"},
    ParameterKind{"/import/items/:id", "ingestion_item"},
    ParameterKind{"/agent-sessions/:id", "agent_session"},
    // A link is a row of the project the path names already (unlinking a project that is no
    // longer open to this account stays possible); so is a topology node.
    ParameterKind{"/projects/:project_id/related-projects/:related_id", kNoProjectRow},
    ParameterKind{"/project/:project_id/topology/node/:node_id", kNoProjectRow},
    // Agent kinds and adapters belong to no project (an install names its project in the body).
    ParameterKind{"/agents/:id", kNoProjectRow},
    ParameterKind{"/adapters/:id", kNoProjectRow},
    // A claim's hash; its label names the ticket in the body.
    ParameterKind{"/claims/:hash", kNoProjectRow},
    // Ids of the cloud: organisations, their teams and grants, a cloud project asked for, its
    // members, and a sync conflict of the cloud's copy.
    ParameterKind{"/orgs/projects/:cloud_pid", kNoProjectRow},
    ParameterKind{"/orgs/teams/:tid", kNoProjectRow},
    ParameterKind{"/orgs/teams/:tid/members/:uid", kNoProjectRow},
    ParameterKind{"/orgs/grants/:cloud_pid", kNoProjectRow},
    ParameterKind{"/orgs/grants/:cloud_pid/:kind", kNoProjectRow},
    ParameterKind{"/orgs/grants/:cloud_pid/:kind/:gid", kNoProjectRow},
    ParameterKind{"/projects/:pid", kNoProjectRow},
    ParameterKind{"/projects/:pid/access-requests/:user_id", kNoProjectRow},
    ParameterKind{"/sync/conflicts/:id", kNoProjectRow},
};

// The MCP set's, on top of the project its token scopes the request to.
constexpr std::array kMcpParameters{
    ParameterKind{"/phase/:id", "phase"},
    ParameterKind{"/phase/:phase_id", "phase"},
    ParameterKind{"/task/:id", "task"},
    ParameterKind{"/tasks/:task_id", "task"},
    ParameterKind{"/spec/node/:id", "context_node"},
    ParameterKind{"/receipts/:id", "ticket_receipt"},
    ParameterKind{"/project/topology/node/:node_id", kNoProjectRow},
};

struct MemberKind {
    std::string_view member;
    std::string_view kind;
};

constexpr std::array kMembers{
    MemberKind{"project_id", kProject},
    MemberKind{"related_project_id", kProject},
    MemberKind{"phase_id", "phase"},
    MemberKind{"task_id", "task"},
    MemberKind{"ticket_id", "task"},
    MemberKind{"belongs_to_task_id", "task"},
    MemberKind{"to_task_id", "task"},
    MemberKind{"context_node_id", "context_node"},
    MemberKind{"source_node_id", "context_node"},
    MemberKind{"target_node_id", "context_node"},
    MemberKind{"scan_id", "ingestion_scan"},
};

// Body members whose name says nothing of their kind, by the route that reads them.
struct RouteMemberKind {
    std::string_view pattern;
    std::string_view member;
    std::string_view kind;
};

constexpr std::array kRouteMembers{
    RouteMemberKind{"/drift/reports/acknowledge", "id", "drift_report"},
};

constexpr std::array<std::string_view, 6> kHookIntakeRoutes{
    "/hook/tool-start", "/hook/tool-use", "/hook/stop", "/hook/prompt", "/hook/session", "/hook/session-agent",
};

// The set-relative template of the matched route; none outside the set.
std::optional<std::string_view> set_pattern(const Request& request, bool mcp) {
    if (!request.matched_route) return std::nullopt;
    std::string_view pattern = *request.matched_route;
    const std::string_view prefix = mcp ? kMcpPrefix : kInternalPrefix;
    if (!pattern.starts_with(prefix)) return std::nullopt;
    pattern.remove_prefix(prefix.size());
    return pattern;
}

// The path parameters' references; an error names a parameter the table does not know, so that a
// route added with a new kind of id is refused until its kind is written down.
ApiResult<void> add_path_references(const Request& request, bool mcp, std::string_view pattern,
                                    std::vector<ProjectReference>& references) {
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t start = pattern.find('/', at);
        if (start == std::string_view::npos) break;
        std::size_t end = pattern.find('/', start + 1);
        if (end == std::string_view::npos) end = pattern.size();
        at = end;
        if (end <= start + 1 || pattern[start + 1] != ':') continue;
        const std::string_view name = pattern.substr(start + 2, end - start - 2);
        const auto kind = path_parameter_kind(mcp, pattern.substr(0, end));
        if (!kind) {
            return api_fail(ApiError::internal(
                fmt::format("the ownership check does not know what the route parameter `{}` of {} names", name,
                            pattern)));
        }
        const auto value = request.param(name);
        if (kind->empty() || !value || value->empty()) continue;
        references.push_back({std::string(*kind), std::string(*value)});
    }
    return {};
}

void add_query_references(const Request& request, std::vector<ProjectReference>& references) {
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
    for (auto& [key, value] : decode_query_pairs(request.http.query)) {
        if (key == "entity_type") entity_type = value;
        if (key == "entity_id") entity_id = value;
        if (auto kind = member_kind(key); kind && !value.empty()) references.push_back({std::string(*kind), std::move(value)});
    }
    if (entity_type && entity_id) references.push_back({std::move(*entity_type), std::move(*entity_id)});
}

// How far into a body the check looks: the records' own nesting (an ingest's new node, a list
// of new edges) is two levels deep.
constexpr std::size_t kBodyDepth = 4;
// Strings of arrays looked up as ids of any kind, per body: a record's array form has a dozen
// positions, a list of records a few hundred at most.
constexpr std::size_t kPositionalStrings = 1024;
constexpr std::size_t kIdMaxBytes = 128;

// Ids are letters, digits, '-' and '_': text with anything else is no id, and costs no lookup.
bool may_be_id(std::string_view text) {
    if (text.empty() || text.size() > kIdMaxBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

struct BodyWalk {
    bool mcp;
    std::string_view pattern;
    std::vector<ProjectReference> references;
    std::size_t positional = 0;

    void object(const nlohmann::json& tree, std::size_t depth) {
        for (const auto& [key, value] : tree.items()) {
            if (value.is_string()) {
                const auto kind = body_member_kind(mcp, pattern, key);
                const auto& text = value.get_ref<const std::string&>();
                if (kind && !text.empty()) references.push_back({std::string(*kind), text});
            } else if (depth < kBodyDepth) {
                any(value, depth + 1);
            }
        }
    }
    // Every record also reads from its array form, where a value has a position and no name: a
    // string there may be an id of any kind.
    void array(const nlohmann::json& tree, std::size_t depth) {
        for (const auto& value : tree) {
            if (value.is_string()) {
                const auto& text = value.get_ref<const std::string&>();
                if (!may_be_id(text) || positional >= kPositionalStrings) continue;
                ++positional;
                references.push_back({services::projects::kAnyRowKind, text});
            } else if (depth < kBodyDepth) {
                any(value, depth + 1);
            }
        }
    }
    void any(const nlohmann::json& tree, std::size_t depth) {
        if (tree.is_object()) object(tree, depth);
        if (tree.is_array()) array(tree, depth);
    }
};

std::vector<ProjectReference> body_references(bool mcp, std::string_view pattern, std::string_view body) {
    const auto first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (body[first] != '{' && body[first] != '[')) return {};
    auto tree = util::json::parse(body);
    if (!tree) return {};
    BodyWalk walk{mcp, pattern, {}};
    walk.any(*tree, 1);
    return std::move(walk.references);
}

std::optional<Response> refusal(const Request& request, const std::vector<ProjectReference>& references) {
    // Without the main database no project can be reached, and the route answers that itself.
    if (references.empty() || !request.state || !request.state->db) return std::nullopt;
    auto allowed = check_projects_access(*request.state, references, request.http.headers);
    if (!allowed) return error_into_response(std::move(allowed.error()));
    return std::nullopt;
}

// The body is checked once the route's frame has read and decoded it, before the operation runs.
void check_body_when_read(Request& request, bool mcp, std::string_view pattern) {
    request.extensions.insert(BodyCheck{[mcp, pattern = std::string(pattern)](Request& r) {
        return refusal(r, body_references(mcp, pattern, r.http.body));
    }});
}

Outcome require_project_owner(Request& request, const Next& next, bool mcp) {
    const auto pattern = set_pattern(request, mcp);
    if (!pattern || is_ownership_exempt(mcp, *pattern)) return next(request);
    std::vector<ProjectReference> references;
    if (mcp) {
        if (const auto* scope = request.extensions.get<ProjectScope>()) {
            references.push_back({std::string(kProject), scope->project_id});
        }
        if (const auto* related = request.extensions.get<RelatedCall>()) {
            references.push_back({std::string(kProject), related->origin_project_id});
        }
    }
    if (auto known = add_path_references(request, mcp, *pattern, references); !known) {
        return error_into_response(std::move(known.error()));
    }
    add_query_references(request, references);
    if (auto refused = refusal(request, references)) return std::move(*refused);
    check_body_when_read(request, mcp, *pattern);
    return next(request);
}

}  // namespace

std::optional<std::string_view> path_parameter_kind(bool mcp, std::string_view pattern_through_param) {
    const auto find = [&](const auto& table) -> std::optional<std::string_view> {
        for (const auto& row : table) {
            if (row.through_param == pattern_through_param) return row.kind;
        }
        return std::nullopt;
    };
    return mcp ? find(kMcpParameters) : find(kInternalParameters);
}

std::optional<std::string_view> member_kind(std::string_view member) {
    for (const auto& row : kMembers) {
        if (row.member == member) return row.kind;
    }
    return std::nullopt;
}

std::optional<std::string_view> body_member_kind(bool mcp, std::string_view pattern, std::string_view member) {
    if (!mcp) {
        for (const auto& row : kRouteMembers) {
            if (row.pattern == pattern && row.member == member) return row.kind;
        }
    }
    return member_kind(member);
}

bool is_ownership_exempt(bool mcp, std::string_view pattern) {
    if (mcp) return false;
    for (auto route : kHookIntakeRoutes) {
        if (route == pattern) return true;
    }
    return false;
}

Outcome require_internal_project_owner(Request& request, const Next& next) {
    return require_project_owner(request, next, false);
}

Outcome require_mcp_project_owner(Request& request, const Next& next) { return require_project_owner(request, next, true); }

}  // namespace kestrune::api
