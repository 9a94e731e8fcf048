// How each route of the local API names a project, written down apart from the ownership check
// so that the tests walking the route table can hand every route a project of another account
// through each way it names one: a path parameter (the project, or a row of it), a query or body
// member, the pair entity_type/entity_id, or the MCP token. `owned_rows_sql` gives a project one
// row of every kind a route names, with ids "<project>-<kind>".
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routes.hpp"

namespace kestrune::api::testing {

enum class Place { Path, Query, Body, EntityQuery, Token };

struct ProjectNaming {
    Place place;
    std::string name;  // the parameter or member
    std::string kind;  // "project" or the kind of row
};

// The row kind of a path parameter, from the segment before it: "" when it names no local project.
inline std::string path_param_kind(bool mcp, std::string_view before, std::string_view param) {
    if (before == "project") return mcp ? "" : "project";  // MCP: /project/topology/node/:node_id
    if (before == "projects") return param == "pid" || param == "cloud_pid" ? "" : "project";
    if (before == "active-project" || before == "status" || before == "reconnect") return "project";
    if (before == "phase") return "phase";
    if (before == "task" || before == "tasks") return "task";
    if (before == "decision") return "decision";
    if (before == "context-nodes") return "context_node";
    if (before == "node") return param == "id" ? "context_node" : "";  // a topology node is inside its project
    if (before == "context-edges") return "context_edge";
    if (before == "file-mappings") return "file_mapping";
    if (before == "hook") return "hook";
    if (before == "taxonomy") return "taxonomy_entry";
    if (before == "proposals") return "enforcement_proposal";
    if (before == "receipts") return "ticket_receipt";
    if (before == "changes") return "change_event";
    if (before == "edge-changes") return "edge_change_event";
    if (before == "pending-moves") return "pending_move";
    if (before == "items") return "ingestion_item";
    if (before == "agent-sessions") return "agent_session";
    // Agent kinds, adapters, claim hashes, a link of the project the path names, cloud ids.
    return "";
}

struct MemberNaming {
    std::string_view route;  // "METHOD /relative/path" of the internal set
    Place place;
    std::string_view member;
    std::string_view kind;
};

// The projects internal routes name outside their path, as their operations read them.
inline constexpr MemberNaming kInternalMemberNamings[] = {
    {"POST /phase", Place::Body, "project_id", "project"},
    {"POST /task", Place::Body, "phase_id", "phase"},
    {"PUT /projects/:project_id/active-ticket", Place::Body, "task_id", "task"},
    {"GET /work-intents", Place::Query, "task_id", "task"},
    {"GET /receipts", Place::Query, "project_id", "project"},
    {"GET /receipts/metrics", Place::Query, "project_id", "project"},
    {"GET /receipts/board-state", Place::Query, "project_id", "project"},
    {"POST /receipts/export", Place::Query, "project_id", "project"},
    {"POST /projects/:project_id/related-projects", Place::Body, "related_project_id", "project"},
    {"POST /claims/:hash/label", Place::Body, "ticket_id", "task"},
    {"POST /receipts/:id/flag-actions", Place::Body, "to_task_id", "task"},
    {"POST /hooks/uninstall", Place::Body, "project_id", "project"},
    {"POST /hooks/install", Place::Body, "project_id", "project"},
    {"POST /agents/:id/uninstall", Place::Body, "project_id", "project"},
    {"POST /agents/:id/install", Place::Body, "project_id", "project"},
    {"POST /agents/:id/reinstall", Place::Body, "project_id", "project"},
    {"POST /hook", Place::Body, "project_id", "project"},
    {"POST /decision", Place::Body, "project_id", "project"},
    {"POST /context-nodes", Place::Body, "project_id", "project"},
    {"PUT /context-nodes/:id", Place::Body, "task_id", "task"},
    {"GET /context-resolve", Place::Query, "project_id", "project"},
    {"POST /context-edges", Place::Body, "source_node_id", "context_node"},
    {"POST /context-edges", Place::Body, "target_node_id", "context_node"},
    {"POST /file-mappings", Place::Body, "project_id", "project"},
    {"POST /file-mappings", Place::Body, "context_node_id", "context_node"},
    {"GET /hooks", Place::Query, "project_id", "project"},
    {"GET /search", Place::Query, "project_id", "project"},
    {"GET /version/events", Place::EntityQuery, "task", "task"},
    {"GET /changes", Place::Query, "project_id", "project"},
    {"GET /changes/summary", Place::Query, "project_id", "project"},
    {"POST /changes/sync", Place::Body, "project_id", "project"},
    {"POST /changes/purge-ignored", Place::Body, "project_id", "project"},
    {"GET /changes/purge-ignored/count", Place::Query, "project_id", "project"},
    {"POST /changes/:id/ingest", Place::Body, "target_node_id", "context_node"},
    {"GET /taxonomy", Place::Query, "project_id", "project"},
    {"POST /taxonomy", Place::Body, "project_id", "project"},
    {"POST /import/connect", Place::Body, "project_id", "project"},
    {"POST /import/scan", Place::Body, "project_id", "project"},
    {"GET /import/items", Place::Query, "scan_id", "ingestion_scan"},
    {"GET /import/gaps", Place::Query, "scan_id", "ingestion_scan"},
    {"POST /import/gaps/select", Place::Body, "scan_id", "ingestion_scan"},
    {"POST /import/apply", Place::Body, "scan_id", "ingestion_scan"},
    {"POST /import/apply", Place::Body, "project_id", "project"},
    {"POST /import/pass2", Place::Body, "scan_id", "ingestion_scan"},
    {"POST /import/pass2", Place::Body, "project_id", "project"},
    {"GET /import/estimate", Place::Query, "scan_id", "ingestion_scan"},
    {"POST /drift/check", Place::Body, "project_id", "project"},
    {"POST /drift/baseline", Place::Body, "project_id", "project"},
    {"GET /drift/reports", Place::Query, "project_id", "project"},
    {"POST /drift/reports/acknowledge", Place::Body, "id", "drift_report"},
    {"GET /enforcement/coverage", Place::Query, "project_id", "project"},
    {"GET /enforcement/proposals", Place::Query, "project_id", "project"},
    {"GET /agent-sessions", Place::Query, "project_id", "project"},
    {"GET /risk-notes", Place::Query, "project_id", "project"},
};

// Internal routes that name no project at all: whole-machine lists and settings, the version
// history's snapshots, not-built cloud and assistant routes, and the hook intake (which admits
// every agent of a known project whoever is signed in).
inline const std::set<std::string> kInternalRoutesNamingNoProject = {
    "GET /agents", "GET /projects", "POST /project", "POST /receipts/zerk-eval",
    "POST /version/snapshot", "GET /version/plan", "GET /version/snapshots", "POST /version/rollback",
    "GET /adapters", "GET /adapters/:id",
    "POST /llm/quorb-coder", "POST /llm/quorb-coder-stream", "POST /llm/spec-decompose",
    "GET /account", "POST /account/logout", "GET /account/me", "GET /account/usage",
    "POST /taxonomy/reset-defaults", "GET /active-project",
    "POST /projects/join", "GET /orgs/projects", "DELETE /orgs/projects/:cloud_pid", "GET /org-context",
    "GET /orgs/members", "GET /orgs/teams", "POST /orgs/teams", "DELETE /orgs/teams/:tid",
    "PATCH /orgs/teams/:tid", "POST /orgs/teams/:tid/members", "DELETE /orgs/teams/:tid/members/:uid",
    "GET /orgs/grants/:cloud_pid", "PUT /orgs/grants/:cloud_pid", "DELETE /orgs/grants/:cloud_pid/:kind/:gid",
    "GET /orgs/access-requests", "POST /projects/:pid/access-requests",
    "POST /projects/:pid/access-requests/:user_id/decision", "GET /sync/conflicts/:id",
    "POST /sync/conflicts/:id/resolve",
};
inline const std::set<std::string> kHookIntakeRoutes = {
    "POST /hook/tool-start", "POST /hook/tool-use", "POST /hook/stop", "POST /hook/prompt", "POST /hook/session", "POST /hook/session-agent",
};

// Every way the route (method and full template) names a project; empty when it names none.
inline std::vector<ProjectNaming> project_namings(const std::string& method, std::string_view pattern) {
    const bool mcp = pattern.starts_with(kMcpPrefix);
    const std::string_view relative = pattern.substr(mcp ? kMcpPrefix.size() : kInternalPrefix.size());
    std::vector<ProjectNaming> namings;
    if (mcp) namings.push_back({Place::Token, "", "project"});
    std::string_view before;
    std::size_t at = 1;
    while (at <= relative.size()) {
        std::size_t end = relative.find('/', at);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view segment = relative.substr(at, end - at);
        if (segment.starts_with(':')) {
            const std::string kind = path_param_kind(mcp, before, segment.substr(1));
            if (!kind.empty()) namings.push_back({Place::Path, std::string(segment.substr(1)), kind});
        }
        before = segment;
        at = end + 1;
    }
    if (!mcp) {
        const std::string route = method + " " + std::string(relative);
        for (const auto& m : kInternalMemberNamings) {
            if (m.route == route) namings.push_back({m.place, std::string(m.member), std::string(m.kind)});
        }
    }
    return namings;
}

// The id of `project`'s row of `kind`.
inline std::string row_id(const std::string& project, const std::string& kind) {
    return kind == "project" ? project : project + "-" + kind;
}

// The MCP token of a project made by `owned_rows_sql`.
inline std::string project_token(const std::string& project) {
    std::string token = project + "-token-";
    while (token.size() < 64) token += 'x';
    return token;
}

// The project (owned by `owner`, or by nobody when empty) and one row of every kind routes name.
inline std::string owned_rows_sql(const std::string& p, const std::string& owner) {
    const std::string owner_value = owner.empty() ? "NULL" : "'" + owner + "'";
    std::string sql =
        "INSERT INTO project (id, name, goal_statement, mcp_token, owner_id) VALUES ('{p}', '{p}', 'g', '" +
        project_token(p) + "', " + owner_value + ");\n" +
        R"sql(
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('{p}-phase', '{p}', 'Phase', 1);
INSERT INTO task (id, phase_id, name) VALUES ('{p}-task', '{p}-phase', 'Task');
INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('{p}-decision', '{p}', 'd', 'user');
INSERT INTO context_node (id, project_id, name, type, scope_level, content)
  VALUES ('{p}-context_node', '{p}', 'Node', 'rule', 'project', 'c'),
         ('{p}-context_node-2', '{p}', 'Node two', 'rule', 'project', 'c');
INSERT INTO context_edge (id, source_node_id, target_node_id, relationship)
  VALUES ('{p}-context_edge', '{p}-context_node', '{p}-context_node-2', 'related_to');
INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
  VALUES ('{p}-file_mapping', '{p}', 'src/**', '{p}-context_node');
INSERT INTO hook (id, project_id, name, trigger_event) VALUES ('{p}-hook', '{p}', 'Hook', 'on_task_start');
INSERT INTO taxonomy_entry (id, project_id, canonical, synonym) VALUES ('{p}-taxonomy_entry', '{p}', 'a', 'b');
INSERT INTO enforcement_proposal (id, project_id, target_kind, target_ref, payload, source)
  VALUES ('{p}-enforcement_proposal', '{p}', 'constraint', 'c', '{}', 'manual');
INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
  explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal)
  VALUES ('{p}-ticket_receipt', '{p}-task', '{p}', 'manual', '2025-01-01T00:00:00Z', 'none', 'h', '[]', '[]', '[]',
          '[]', '{}', '[]', 'clean');
INSERT INTO change_event (id, project_id, source, change_type, file_path)
  VALUES ('{p}-change_event', '{p}', 'manual_sync', 'file_modify', 'a.txt');
INSERT INTO edge_change_event (id, project_id, derive_run_id, source_node_id, target_node_id, relationship, action)
  VALUES ('{p}-edge_change_event', '{p}', 'run', '{p}-context_node', '{p}-context_node-2', 'related_to', 'add');
INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, created_at)
  VALUES ('{p}-pending_move', '{p}', '{p}-ticket_receipt', 'a.txt', '{p}-task', '{p}-task', 'user',
          '2025-01-01T00:00:00Z');
INSERT INTO ingestion_item (id, project_id, scan_id, pass, category, source_path, title)
  VALUES ('{p}-ingestion_item', '{p}', '{p}-ingestion_scan', 1, 'doc', 'README.md', 'Readme');
INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen)
  VALUES ('{p}-agent_session', '{p}', 'claude', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z');
INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage)
  VALUES ('{p}-drift_report', '{p}', '2025-01-01T00:00:00Z', 'full_scan', '[]', '[]', '{}');
)sql";
    for (std::size_t at = sql.find("{p}"); at != std::string::npos; at = sql.find("{p}", at)) sql.replace(at, 3, p);
    return sql;
}

// The members a route's body record needs besides those naming projects, so that the body reaches
// the check (a body its record refuses is answered before it).
inline nlohmann::json base_body(const std::string& method, std::string_view pattern) {
    struct Base {
        std::string_view route;
        std::string_view body;
    };
    static constexpr Base kBases[] = {
        {"POST /phase", R"({"name":"Phase","phase_order":1})"},
        {"POST /task", R"({"name":"Task"})"},
        {"POST /claims/:hash/label", R"({"label":"expected","ms_to_tap":null})"},
        {"POST /receipts/:id/flag-actions", R"({"action":"dismiss"})"},
        {"POST /hooks/install", R"({"agent_id":"claude"})"},
        {"POST /hooks/uninstall", R"({"agent_id":"claude"})"},
        {"POST /hook", R"({"name":"Hook","trigger_event":"on_task_start","action":"inject"})"},
        {"POST /decision", R"({"decision":"d","rationale":"r"})"},
        {"POST /context-nodes", R"({"name":"Node","type":"rule","scope_level":"project","content":"c"})"},
        {"POST /context-edges", R"({"relationship":"related_to"})"},
        {"POST /file-mappings", R"({"glob_pattern":"src/**"})"},
        {"POST /taxonomy", R"({"canonical":"a","synonym":"b"})"},
        {"POST /import/connect", R"({"path":"/nonexistent"})"},
        {"POST /import/gaps/select", R"({"gap_ids":[]})"},
    };
    const std::string_view relative = pattern.substr(pattern.starts_with(kMcpPrefix) ? kMcpPrefix.size() : kInternalPrefix.size());
    const std::string route = method + " " + std::string(relative);
    for (const auto& base : kBases) {
        if (!pattern.starts_with(kMcpPrefix) && base.route == route) return nlohmann::json::parse(base.body);
    }
    return nlohmann::json::object();
}

// One request of a walk: the route with each naming given its project.
struct NamedRequest {
    std::string target;
    std::string body;
    std::string project_token;  // the MCP token, when the route is on the MCP set
};

inline NamedRequest named_request(const std::string& method, std::string_view pattern,
                                  const std::vector<ProjectNaming>& namings, const std::vector<std::string>& projects) {
    NamedRequest out;
    std::string target(pattern);
    std::string query;
    nlohmann::json body = base_body(method, pattern);
    for (std::size_t i = 0; i < namings.size(); ++i) {
        const auto& naming = namings[i];
        const std::string id = row_id(projects[i], naming.kind);
        switch (naming.place) {
            case Place::Path: {
                const std::string param = "/:" + naming.name;
                const auto at = target.find(param);
                target.replace(at, param.size(), "/" + id);
                break;
            }
            case Place::Query: query += (query.empty() ? "" : "&") + naming.name + "=" + id; break;
            case Place::EntityQuery:
                query += (query.empty() ? "" : "&") + std::string("entity_type=") + naming.name + "&entity_id=" + id;
                break;
            case Place::Body: body[naming.name] = id; break;
            case Place::Token: out.project_token = project_token(projects[i]); break;
        }
    }
    // Parameters that name no project get a placeholder.
    for (auto at = target.find("/:"); at != std::string::npos; at = target.find("/:")) {
        auto end = target.find('/', at + 1);
        target.replace(at, (end == std::string::npos ? target.size() : end) - at, "/x");
    }
    out.target = query.empty() ? target : target + "?" + query;
    out.body = body.dump();
    return out;
}

}  // namespace kestrune::api::testing
