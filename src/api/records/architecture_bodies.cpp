/*
 * Reads the one-member body by binding `content` to a local record, which read_into fills and
 * hands over or replaces with the failure.
 */
#include "api/records/architecture_bodies.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<UpdateArchitectureRequest> UpdateArchitectureRequest::read_json(Parser& parser, const std::string& path) {
    UpdateArchitectureRequest body;
    return read_into(body, parser, path, {bind_member("content", Presence::Required, body.content, read_text)});
}

}  // namespace kestrune::api::records
