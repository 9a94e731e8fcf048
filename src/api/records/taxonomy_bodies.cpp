/*
 * Reads the create and update bodies of vocabulary entries through rule tables bound to a local
 * record.
 */
#include "api/records/taxonomy_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateTaxonomyRequest> CreateTaxonomyRequest::read_json(Parser& parser, const std::string& path) {
    CreateTaxonomyRequest body;
    // The optional project comes first, so an array without one must open with null:
    // [null,"colour","color",null,null].
    const std::vector<MemberRule> rules = {
        bind_optional("project_id", body.project_id, read_text),
        bind_member("canonical", Presence::Required, body.canonical, read_text),
        bind_member("synonym", Presence::Required, body.synonym, read_text),
        bind_optional("domain", body.domain, read_text),
        bind_optional("source", body.source, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateTaxonomyRequest> UpdateTaxonomyRequest::read_json(Parser& parser, const std::string& path) {
    UpdateTaxonomyRequest body;
    // Every rule is optional, so {} reads as a record with four empty options. {"active":false}
    // gives a present false, which is not the same as none: test for presence before using the
    // value.
    const std::vector<MemberRule> rules = {
        bind_optional("canonical", body.canonical, read_text),
        bind_optional("synonym", body.synonym, read_text),
        bind_optional("domain", body.domain, read_text),
        bind_optional("active", body.active, read_boolean),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
