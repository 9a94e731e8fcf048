/*
 * Writes a vocabulary entry to the writer as one JSON object.
 */
#include "api/records/taxonomy_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

// Member order follows the calls, and the object is closed before returning, so entries can be
// written one after another inside an array.
void serialize_taxonomy_entry(util::json::Writer& writer, const db::queries::TaxonomyEntry& entry) {
    writer.begin_object();
    writer.member("id", entry.id);
    writer.member("project_id", entry.project_id);
    writer.member("canonical", entry.canonical);
    writer.member("synonym", entry.synonym);
    writer.member("domain", entry.domain);
    writer.member("source", entry.source);
    writer.member("active", entry.active);
    writer.member("created_at", entry.created_at);
    writer.end_object();
}

}  // namespace kestrune::api::records
