/*
 * Sends a project's "task_report" change notice through the context's event queue, and does
 * nothing when there is none.
 */
#include "services/judgement/worker_context.hpp"

#include <string>

#include "sync/entity_events.hpp"

namespace kestrune::services::judgement {

void notify_task_report(const JudgementContext& context, std::string_view project_id) {
    if (!context.events) return;
    static const std::string kTaskReport[] = {"task_report"};
    context.events->notify(project_id, kTaskReport);
}

}  // namespace kestrune::services::judgement
