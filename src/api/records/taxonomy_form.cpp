#include "api/records/taxonomy_form.hpp"

#include "api/records/optional_member.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_taxonomy_entry(util::json::Writer& writer, const db::queries::TaxonomyEntry& entry) {
    writer.begin_object();
    writer.member("id", entry.id);
    member_or_null(writer, "project_id", entry.project_id);
    writer.member("canonical", entry.canonical);
    writer.member("synonym", entry.synonym);
    member_or_null(writer, "domain", entry.domain);
    writer.member("source", entry.source);
    writer.member("active", entry.active);
    writer.member("created_at", entry.created_at);
    writer.end_object();
}

}  // namespace kestrune::api::records
