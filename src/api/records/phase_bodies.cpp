#include "api/records/phase_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreatePhaseRequest> CreatePhaseRequest::read_json(Parser& parser, const std::string& path) {
    CreatePhaseRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_member("name", Presence::Required, body.name, read_text),
        bind_member("phase_order", Presence::Required, body.phase_order, read_i64),
        bind_optional("status", body.status, read_text),
        bind_optional("description", body.description, read_text),
        bind_optional("acceptance_criteria", body.acceptance_criteria, read_text),
        bind_optional("boundary", body.boundary, read_text),
        bind_optional("deliverables", body.deliverables, read_text),
        bind_optional("dependencies", body.dependencies, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdatePhaseRequest> UpdatePhaseRequest::read_json(Parser& parser, const std::string& path) {
    UpdatePhaseRequest body;
    const std::vector<MemberRule> rules = {
        bind_optional("name", body.name, read_text),
        bind_optional("phase_order", body.phase_order, read_i64),
        bind_optional("status", body.status, read_text),
        bind_optional("description", body.description, read_text),
        bind_optional("acceptance_criteria", body.acceptance_criteria, read_text),
        bind_optional("boundary", body.boundary, read_text),
        bind_optional("deliverables", body.deliverables, read_text),
        bind_optional("dependencies", body.dependencies, read_text),
        bind_optional("path_globs", body.path_globs, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
