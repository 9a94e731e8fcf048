#include "api/records/search_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const SearchHit& hit) {
    writer.begin_object()
        .member("entity_type", hit.entity_type)
        .member("entity_id", hit.entity_id)
        .member("name", hit.name)
        .member("content", hit.content)
        .end_object();
}

void write_json(util::json::Writer& writer, const std::vector<SearchHit>& hits) { write_list(writer, hits); }

}  // namespace kestrune::api::records
