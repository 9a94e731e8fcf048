#include "api/records/join_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<JoinProjectRequest> JoinProjectRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<JoinProjectRequest>(parser, path, [](JoinProjectRequest& r) {
        return std::vector<MemberRule>{
            bind_member("cloud_project_id", Presence::Required, r.cloud_project_id, read_text),
            bind_member("org_id", Presence::Required, r.org_id, read_text),
            bind_member("name", Presence::Required, r.name, read_text),
            bind_optional("local_path", r.local_path, read_text),
            bind_optional("capability", r.capability, read_text, Presence::Defaulted),
            bind_optional("op_project_id", r.op_project_id, read_text, Presence::Defaulted),
        };
    });
}

}  // namespace kestrune::api::records
