// The spec snapshot body byte for byte: member order, nulls for absent options, JSON texts kept as
// strings, the escapes of control characters, whole doubles with ".0" and the blanked token.
#include "services/snapshots/spec_snapshot_body.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrune::services::snapshots {
namespace {

namespace q = db::queries;

// Holds one project, phase, task, decision, hook and node, three edges and one file mapping, the
// values picked so that each special case of the writer turns up in the expected text below. Most
// records are filled by position, and many neighbouring members are strings, so two swapped values
// would still compile and show only in the comparison.
q::ProjectState fixture_state() {
    q::ProjectState state;
    state.projects.push_back(q::SnapshotProject{"p1", "Caf\xC3\xA9 \"quoted\"\nline", "d\x01", "goal", "{}", "[]", "[]",
                                                "generic-mcp", std::nullopt, true, "c", "u", "tok", std::string("owner")});
    // A negative phase_order keeps its sign. path_globs is JSON text held in a string, so its
    // inner quotes are escaped and it does not turn into an array.
    state.phases.push_back(q::Phase{"ph1", "p1", "Phase", -3, "active", "", "", "", "[]", "[]", "c", "u", "[\"src/**\"]"});
    state.tasks.push_back(q::SnapshotTask{"t1", "ph1", "Task", "backlog", "s", "[]", "", "", "c", "u", 7, std::nullopt});
    state.decisions.push_back(
        q::Decision{"d1", "p1", std::nullopt, "dec", "why", "", "agent", std::string("claude"), "c", "[\"x\"]"});
    // tool_filter, active and system_origin are left at their defaults, which the expected text
    // shows as null, true and false. A changed default in the struct therefore fails this test
    // too.
    q::Hook hook;
    hook.id = "h1";
    hook.project_id = "p1";
    hook.name = "h";
    hook.trigger_event = "stop";
    hook.action = "warn";
    hook.drift_threshold = "medium";
    hook.fail_mode = "open";
    hook.priority = 2;
    // A real list, unlike the JSON texts above, so it is written as the array ["codex"].
    hook.install_targets = {"codex"};
    hook.created_at = "c";
    state.hooks.push_back(hook);
    // An empty scope_name stays "", while the absent task_id becomes null: the two are kept apart.
    state.context_nodes.push_back(
        q::SnapshotContextNode{"n1", "p1", "Node", "rule", "project", "", "body", false, std::string("ph1"), std::nullopt, "c", "u"});
    // A whole confidence must come out as 1.0, not 1.
    state.context_edges.push_back(q::SnapshotContextEdge{"e1", "n1", "n2", "related_to", "auto", 1.0, std::nullopt, "{}", "c"});
    state.context_edges.push_back(q::SnapshotContextEdge{"e2", "n1", "n3", "depends_on", "manual", std::nullopt,
                                                         std::string("v"), "{\"a\":1}", "c"});
    // JSON has no NaN, so this confidence is written as null, just like the absent one of e2.
    state.context_edges.push_back(
        q::SnapshotContextEdge{"e3", "n1", "n4", "supersedes", "manual", std::nan(""), std::nullopt, "{}", "c"});
    state.file_mappings.push_back(q::SnapshotFileMapping{"f1", "p1", "src/*.rs", "n1", "c"});
    return state;
}

// Each key is present even without rows, so a reader finds an empty array rather than a missing
// member.
TEST(SpecSnapshotBody, AnEmptyDatabaseGivesEightEmptyArraysInOrder) {
    // Text already in the buffer must survive: the body is appended to it, not assigned over it.
    std::string out = "prefix:";
    serialize_spec_snapshot_body(q::ProjectState{}, out);
    EXPECT_EQ(out, R"(prefix:{"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],"context_nodes":[],)"
                   R"("context_edges":[],"file_mappings":[]})");
}

TEST(SpecSnapshotBody, WritesEveryRecordExactly) {
    std::string out;
    serialize_spec_snapshot_body(fixture_state(), out);
    const std::string expected =
        R"({"projects":[{"id":"p1","name":"Café \"quoted\"\nline","description":"d\u0001","goal_statement":"goal",)"
        R"("tech_stack":"{}","constraints":"[]","non_goals":"[]","agent_adapter_id":"generic-mcp","active_task_id":null,)"
        R"("report_hook_enabled":true,"created_at":"c","updated_at":"u","mcp_token":"tok","owner_id":"owner"}],)"
        R"("phases":[{"id":"ph1","project_id":"p1","name":"Phase","phase_order":-3,"status":"active","description":"",)"
        R"("acceptance_criteria":"","boundary":"","deliverables":"[]","dependencies":"[]","created_at":"c",)"
        R"("updated_at":"u","path_globs":"[\"src/**\"]"}],)"
        R"("tasks":[{"id":"t1","phase_id":"ph1","name":"Task","status":"backlog","spec":"s","constraints":"[]",)"
        R"("acceptance_criteria":"","context_dependencies":"","created_at":"c","updated_at":"u","task_order":7,)"
        R"("assignee_user_id":null}],)"
        R"("decisions":[{"id":"d1","project_id":"p1","task_id":null,"decision":"dec","rationale":"why",)"
        R"("alternatives_considered":"","made_by":"agent","agent_name":"claude","created_at":"c","forbids":"[\"x\"]"}],)"
        R"("hooks":[{"id":"h1","project_id":"p1","name":"h","trigger_event":"stop","tool_filter":null,"action":"warn",)"
        R"("drift_threshold":"medium","fail_mode":"open","priority":2,"active":true,"system_origin":false,)"
        R"("install_targets":["codex"],"created_at":"c"}],)"
        R"("context_nodes":[{"id":"n1","project_id":"p1","name":"Node","type":"rule","scope_level":"project",)"
        R"("scope_name":"","content":"body","active":false,"phase_id":"ph1","task_id":null,"created_at":"c",)"
        R"("updated_at":"u"}],)"
        R"("context_edges":[{"id":"e1","source_node_id":"n1","target_node_id":"n2","relationship":"related_to",)"
        R"("origin":"auto","confidence":1.0,"last_verified_at":null,"signals_json":"{}","created_at":"c"},)"
        R"({"id":"e2","source_node_id":"n1","target_node_id":"n3","relationship":"depends_on","origin":"manual",)"
        R"("confidence":null,"last_verified_at":"v","signals_json":"{\"a\":1}","created_at":"c"},)"
        R"({"id":"e3","source_node_id":"n1","target_node_id":"n4","relationship":"supersedes","origin":"manual",)"
        R"("confidence":null,"last_verified_at":null,"signals_json":"{}","created_at":"c"}],)"
        R"("file_mappings":[{"id":"f1","project_id":"p1","glob_pattern":"src/*.rs","context_node_id":"n1",)"
        R"("created_at":"c"}]})";
    // Compares text rather than parsed JSON, so a changed member order or number format fails as
    // well.
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace kestrune::services::snapshots
