#include "api/records/resolve_conflict_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<ResolveConflictRequest> ResolveConflictRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<ResolveConflictRequest>(parser, path, [](ResolveConflictRequest& r) {
        return std::vector<MemberRule>{bind_member("action", Presence::Required, r.action, read_text)};
    });
}

}  // namespace kestrune::api::records
