#include "api/records/sharing_bodies.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<ShareProjectRequest> ShareProjectRequest::read_json(Parser& parser, const std::string& path) {
    ShareProjectRequest body;
    return read_into(body, parser, path,
                     {bind_member("org_id", Presence::Required, body.org_id, read_text),
                      bind_optional("team_ids", body.team_ids, read_text_list, Presence::Defaulted)});
}

}  // namespace kestrune::api::records
