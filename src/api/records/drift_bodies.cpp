/*
 * Each drift reader hands read_record_as a lambda that lists one required text member, and the
 * record or the error comes back unchanged. The lambda takes the record as a parameter because the
 * rules must be bound to the very object being filled. No project or report is looked up here.
 */
#include "api/records/drift_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<DriftCheckRequest> DriftCheckRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<DriftCheckRequest>(parser, path, [](DriftCheckRequest& r) {
        return std::vector<MemberRule>{bind_member("project_id", Presence::Required, r.project_id, read_text)};
    });
}

RecordRead<SetBaselineRequest> SetBaselineRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<SetBaselineRequest>(parser, path, [](SetBaselineRequest& r) {
        return std::vector<MemberRule>{bind_member("project_id", Presence::Required, r.project_id, read_text)};
    });
}

// Same path as the two readers above, with the member `id` in place of `project_id`.
RecordRead<AcknowledgeReportRequest> AcknowledgeReportRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<AcknowledgeReportRequest>(parser, path, [](AcknowledgeReportRequest& r) {
        return std::vector<MemberRule>{bind_member("id", Presence::Required, r.id, read_text)};
    });
}

}  // namespace kestrune::api::records
