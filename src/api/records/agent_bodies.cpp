/*
 * Reads the request bodies of the agent integration routes. Each reader hands read_record_as a
 * function that binds the record's single text member as required, so a body without it is
 * refused.
 */
#include "api/records/agent_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<InstallRequest> InstallRequest::read_json(Parser& parser, const std::string& path) {
    // The rules are built from the record passed in, so they point at the instance being filled.
    return read_record_as<InstallRequest>(parser, path, [](InstallRequest& r) {
        return std::vector<MemberRule>{bind_member("project_id", Presence::Required, r.project_id, read_text)};
    });
}

RecordRead<UpdateAdapterConfigRequest> UpdateAdapterConfigRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<UpdateAdapterConfigRequest>(parser, path, [](UpdateAdapterConfigRequest& r) {
        return std::vector<MemberRule>{bind_member("adapter_id", Presence::Required, r.adapter_id, read_text)};
    });
}

}  // namespace kestrune::api::records
