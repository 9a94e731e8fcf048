#include "api/records/related_project_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<AddRelatedProjectBody> AddRelatedProjectBody::read_json(Parser& parser, const std::string& path) {
    return read_record_as<AddRelatedProjectBody>(parser, path, [](AddRelatedProjectBody& r) {
        return std::vector<MemberRule>{
            bind_member("related_project_id", Presence::Required, r.related_project_id, read_text)};
    });
}

}  // namespace kestrune::api::records
