#include "api/records/project_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

namespace {

void project_members(util::json::Writer& writer, const Project& project, ProjectAudience audience) {
    writer.member("id", project.id);
    writer.member("name", project.name);
    writer.member("description", project.description);
    writer.member("goal_statement", project.goal_statement);
    writer.member("tech_stack", project.tech_stack);
    writer.member("constraints", project.constraints);
    writer.member("non_goals", project.non_goals);
    writer.member("agent_adapter_id", project.agent_adapter_id);
    writer.member("active_task_id", project.active_task_id);
    writer.member("report_hook_enabled", project.report_hook_enabled);
    writer.member("created_at", project.created_at);
    writer.member("updated_at", project.updated_at);
    writer.key("mcp_token");
    switch (audience) {
        case ProjectAudience::Page: writer.value(project.mcp_token); break;
        case ProjectAudience::LocalTokenOnly: writer.value(""); break;
        case ProjectAudience::Mcp: writer.null(); break;
    }
    writer.member("owner_id", project.owner_id);
}

}  // namespace

void serialize_project(util::json::Writer& writer, const Project& project, ProjectAudience audience) {
    writer.begin_object();
    project_members(writer, project, audience);
    writer.end_object();
}

void serialize_project_list_item(util::json::Writer& writer, const Project& project, ProjectAudience audience,
                                 std::string_view reach, const std::optional<std::string>& root, bool shared) {
    writer.begin_object();
    project_members(writer, project, audience);
    writer.member("reach", reach);
    if (root) writer.member("root", *root);
    writer.member("shared", shared);
    writer.end_object();
}

}  // namespace kestrune::api::records
