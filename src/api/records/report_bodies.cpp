#include "api/records/report_bodies.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateReportBody> CreateReportBody::read_json(Parser& parser, const std::string& path) {
    CreateReportBody body;
    return read_into(body, parser, path,
                     {bind_member("certificate", Presence::Required, body.certificate, deserialize_certificate_input),
                      bind_optional("agent_session_hint", body.agent_session_hint, read_text),
                      bind_member("claims", Presence::Optional, body.claims, deserialize_claims)});
}

}  // namespace kestrune::api::records
