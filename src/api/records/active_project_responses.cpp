/*
 * Both keys are written whatever their values, so an answer with neither optional set still has
 * both members, as null.
 */
#include "api/records/active_project_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const ActiveProjectAnswer& answer) {
    writer.begin_object().key("active_project_id");
    writer.value(answer.active_project_id).key("root_reachable");
    writer.value(answer.root_reachable).end_object();
}

}  // namespace kestrune::api::records
