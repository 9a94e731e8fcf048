/*
 * Writes a stored task row as one JSON object, member by member, straight to the writer.
 */
#include "api/records/task_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

// The calls run in output order, so moving one reorders the answer. The object is opened and
// closed here, so a caller can place it wherever a value is due.
void serialize_task(util::json::Writer& writer, const Task& task) {
    writer.begin_object();
    writer.member("id", task.id);
    writer.member("phase_id", task.phase_id);
    writer.member("name", task.name);
    writer.member("status", task.status);
    writer.member("spec", task.spec);
    writer.member("constraints", task.constraints);
    writer.member("acceptance_criteria", task.acceptance_criteria);
    writer.member("context_dependencies", task.context_dependencies);
    writer.member("created_at", task.created_at);
    writer.member("updated_at", task.updated_at);
    writer.member("task_order", task.task_order);
    writer.member("assignee_user_id", task.assignee_user_id);
    writer.end_object();
}

}  // namespace kestrune::api::records
