// The project answer: fourteen members in field order, nulls kept, the token hidden from the
// MCP set.
#include "api/records/project_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

// Sets all fourteen members, with text that needs care in JSON: quotes, a newline, a tab and a
// non-ASCII letter. The three cases that share it differ in the token.
Project full_project() {
    Project p;
    p.id = "0123abcd";
    p.name = "Kestrel \"one\"";
    p.description = "line\nbreak\ttab é";
    p.goal_statement = "ship";
    // JSON held as text. The answer carries it as a string with its quotes escaped, not as a
    // nested object, so a client has to parse it a second time.
    p.tech_stack = R"({"lang":"c++"})";
    p.constraints = R"(["no \"x\""])";
    p.non_goals = "[]";
    p.agent_adapter_id = "claude-code";
    p.active_task_id = "t1";
    p.report_hook_enabled = true;
    p.created_at = "2025-03-01T09:30:00.123Z";
    p.updated_at = "2025-03-02T10:00:00.000Z";
    p.mcp_token = "f00d";
    p.owner_id = "user_1";
    return p;
}

// Leaves description, active_task_id, report_hook_enabled, mcp_token and owner_id at their
// defaults. For the page they come out as "", null, false, "" and null, so unset members are
// written rather than left out.
Project bare_project() {
    Project p;
    p.id = "p";
    p.name = "n";
    p.goal_statement = "g";
    p.tech_stack = "{}";
    p.constraints = "[]";
    p.non_goals = "[]";
    p.agent_adapter_id = "generic-mcp";
    p.created_at = "c";
    p.updated_at = "u";
    return p;
}

struct ProjectCase {
    // Becomes the last part of the test's name, so it must be unique within the list and made of
    // letters, digits and underscores.
    const char* name;
    Project project;
    ProjectAudience audience;
    // The whole answer, compared as text, so member order and spacing count as well as values.
    const char* expected;
};

class ProjectForm : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectForm, WritesEveryMemberInOrder) {
    util::json::Writer writer;
    serialize_project(writer, GetParam().project, GetParam().audience);
    EXPECT_EQ(writer.str(), GetParam().expected);
}

// The audience changes mcp_token alone: the page gets "f00d", LocalTokenOnly an empty string and
// Mcp null. The bare pair shows that the null comes from the audience and not from an unset token,
// as the same project gives the page "". Tests are named like
// Cases/ProjectForm.WritesEveryMemberInOrder/bare_mcp.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectForm,
    ::testing::Values(
        ProjectCase{"page", full_project(), ProjectAudience::Page,
             R"({"id":"0123abcd","name":"Kestrel \"one\"","description":"line\nbreak\ttab é","goal_statement":"ship",)"
             R"("tech_stack":"{\"lang\":\"c++\"}","constraints":"[\"no \\\"x\\\"\"]","non_goals":"[]",)"
             R"("agent_adapter_id":"claude-code","active_task_id":"t1","report_hook_enabled":true,)"
             R"("created_at":"2025-03-01T09:30:00.123Z","updated_at":"2025-03-02T10:00:00.000Z",)"
             R"("mcp_token":"f00d","owner_id":"user_1"})"},
        ProjectCase{"local_token_only", full_project(), ProjectAudience::LocalTokenOnly,
             R"({"id":"0123abcd","name":"Kestrel \"one\"","description":"line\nbreak\ttab é","goal_statement":"ship",)"
             R"("tech_stack":"{\"lang\":\"c++\"}","constraints":"[\"no \\\"x\\\"\"]","non_goals":"[]",)"
             R"("agent_adapter_id":"claude-code","active_task_id":"t1","report_hook_enabled":true,)"
             R"("created_at":"2025-03-01T09:30:00.123Z","updated_at":"2025-03-02T10:00:00.000Z",)"
             R"("mcp_token":"","owner_id":"user_1"})"},
        ProjectCase{"mcp", full_project(), ProjectAudience::Mcp,
             R"({"id":"0123abcd","name":"Kestrel \"one\"","description":"line\nbreak\ttab é","goal_statement":"ship",)"
             R"("tech_stack":"{\"lang\":\"c++\"}","constraints":"[\"no \\\"x\\\"\"]","non_goals":"[]",)"
             R"("agent_adapter_id":"claude-code","active_task_id":"t1","report_hook_enabled":true,)"
             R"("created_at":"2025-03-01T09:30:00.123Z","updated_at":"2025-03-02T10:00:00.000Z",)"
             R"("mcp_token":null,"owner_id":"user_1"})"},
        ProjectCase{"bare_page", bare_project(), ProjectAudience::Page,
             R"({"id":"p","name":"n","description":"","goal_statement":"g","tech_stack":"{}","constraints":"[]",)"
             R"("non_goals":"[]","agent_adapter_id":"generic-mcp","active_task_id":null,"report_hook_enabled":false,)"
             R"("created_at":"c","updated_at":"u","mcp_token":"","owner_id":null})"},
        ProjectCase{"bare_mcp", bare_project(), ProjectAudience::Mcp,
             R"({"id":"p","name":"n","description":"","goal_statement":"g","tech_stack":"{}","constraints":"[]",)"
             R"("non_goals":"[]","agent_adapter_id":"generic-mcp","active_task_id":null,"report_hook_enabled":false,)"
             R"("created_at":"c","updated_at":"u","mcp_token":null,"owner_id":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::api::records
