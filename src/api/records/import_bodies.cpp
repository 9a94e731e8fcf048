/*
 * Reads the bodies of the import steps, all in the same way: make an empty record, bind rules to
 * its members, run read_record, then return the record or pass on the error. The rules fill the
 * local record directly, so it must exist before them. A failed read returns only the error, and
 * whatever was already filled is dropped.
 */
#include "api/records/import_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<ConnectRepoRequest> ConnectRepoRequest::read_json(Parser& parser, const std::string& path) {
    ConnectRepoRequest body;
    // The order of the rules is the order of the array form, here the project and then the folder.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_member("path", Presence::Required, body.path, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

// With a single rule, the array form has exactly one element, the project.
RecordRead<StartScanRequest> StartScanRequest::read_json(Parser& parser, const std::string& path) {
    StartScanRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateItemStatusRequest> UpdateItemStatusRequest::read_json(Parser& parser, const std::string& path) {
    UpdateItemStatusRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("status", Presence::Required, body.status, read_text),
        bind_optional("edited_content", body.edited_content, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateItemScopeRequest> UpdateItemScopeRequest::read_json(Parser& parser, const std::string& path) {
    UpdateItemScopeRequest body;
    // Both scope members are plain texts, so swapping the rules would still compile and read, but
    // would put the level in the name for array bodies.
    const std::vector<MemberRule> rules = {
        bind_member("scope_level", Presence::Required, body.scope_level, read_text),
        bind_member("scope_name", Presence::Required, body.scope_name, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<SelectGapsRequest> SelectGapsRequest::read_json(Parser& parser, const std::string& path) {
    SelectGapsRequest body;
    // `gap_ids` is required so that leaving it out is an error and cannot pass for an empty
    // choice.
    const std::vector<MemberRule> rules = {
        bind_member("scan_id", Presence::Required, body.scan_id, read_text),
        bind_member("gap_ids", Presence::Required, body.gap_ids, read_text_list),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<ApplyItemsRequest> ApplyItemsRequest::read_json(Parser& parser, const std::string& path) {
    ApplyItemsRequest body;
    // The scan is bound before the project, so the array form is [scan_id, project_id].
    const std::vector<MemberRule> rules = {
        bind_member("scan_id", Presence::Required, body.scan_id, read_text),
        bind_member("project_id", Presence::Required, body.project_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<RunPass2Request> RunPass2Request::read_json(Parser& parser, const std::string& path) {
    RunPass2Request body;
    // The same two members as ApplyItemsRequest in the opposite order: an array written for one is
    // accepted by the other with the ids exchanged, so keep each list in its own order.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_member("scan_id", Presence::Required, body.scan_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
