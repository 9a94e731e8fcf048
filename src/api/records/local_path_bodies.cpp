#include "api/records/local_path_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<UpdateLocalPathRequest> UpdateLocalPathRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<UpdateLocalPathRequest>(parser, path, [](UpdateLocalPathRequest& r) {
        return std::vector<MemberRule>{bind_member("local_path", Presence::Required, r.local_path, read_text)};
    });
}

}  // namespace kestrune::api::records
