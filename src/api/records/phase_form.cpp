#include "api/records/phase_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_phase(util::json::Writer& writer, const Phase& phase) {
    writer.begin_object();
    writer.member("id", phase.id);
    writer.member("project_id", phase.project_id);
    writer.member("name", phase.name);
    writer.member("phase_order", phase.phase_order);
    writer.member("status", phase.status);
    writer.member("description", phase.description);
    writer.member("acceptance_criteria", phase.acceptance_criteria);
    writer.member("boundary", phase.boundary);
    writer.member("deliverables", phase.deliverables);
    writer.member("dependencies", phase.dependencies);
    writer.member("created_at", phase.created_at);
    writer.member("updated_at", phase.updated_at);
    writer.member("path_globs", phase.path_globs);
    writer.end_object();
}

}  // namespace kestrune::api::records
