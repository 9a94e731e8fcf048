/*
 * Writes the architecture document as an object of two members, in the order of the calls.
 */
#include "api/records/architecture_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const ArchitectureDoc& doc) {
    writer.begin_object().member("content", doc.content);
    writer.member("updated_at", doc.updated_at).end_object();
}

}  // namespace kestrune::api::records
