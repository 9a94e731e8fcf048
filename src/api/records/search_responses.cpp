#include "api/records/search_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const db::queries::SearchHit& hit) {
    writer.begin_object()
        .member("entity_type", hit.entity_type)
        .member("entity_id", hit.entity_id)
        .member("name", hit.name)
        .member("content", hit.content)
        .end_object();
}

void write_json(util::json::Writer& writer, const std::vector<db::queries::SearchHit>& hits) {
    writer.begin_array();
    for (const auto& hit : hits) write_json(writer, hit);
    writer.end_array();
}

}  // namespace kestrune::api::records
