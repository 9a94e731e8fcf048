/*
 * Builds the JSON text of an apply result in one pass: a single writer is filled from top to
 * bottom and its text is taken at the end, so the order of the calls is the order of the members
 * in the answer.
 */
#include "api/records/apply_result_form.hpp"

#include "services/project_import/apply_items.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

std::string apply_result_json(const services::project_import::ApplyResult& result) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("nodes_created", result.nodes_created);
    writer.member("nodes_updated", result.nodes_updated);
    writer.member("nodes_deleted", result.nodes_deleted);
    writer.member("edges_created", result.edges_created);
    writer.member("mappings_created", result.mappings_created);
    writer.member("mappings_deleted", result.mappings_deleted);
    writer.member("nodes_skipped", result.nodes_skipped);
    // An empty list still gives the member, with an empty array as its value. The array has to be
    // closed before the next member is written.
    writer.key("skipped_reasons").begin_array();
    for (const std::string& reason : result.skipped_reasons) writer.value(reason);
    writer.end_array();
    writer.member("tech_stack_entries", result.tech_stack_entries);
    writer.member("decisions_imported", result.decisions_imported);
    writer.key("project_fields_set").begin_array();
    for (const std::string& field : result.project_fields_set) writer.value(field);
    writer.end_array();
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::api::records
