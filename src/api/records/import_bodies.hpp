// The bodies of importing an existing project (internal routes under /import): connect its
// repository folder, scan it, review the proposed items, choose the gaps, apply, run the second
// pass. The reader checks shape only: the folder, the connection, the scope words, the item
// statuses and the scan's project and chosen gaps are the operations' (or the item table's).
// No member is defaulted, so every array form gives every member.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// POST /import/connect
struct ConnectRepoRequest {
    static constexpr std::string_view kRecordName = "ConnectRepoRequest";
    std::string project_id;
    std::string path;

    bool operator==(const ConnectRepoRequest&) const = default;
    static util::json::RecordRead<ConnectRepoRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// POST /import/scan
struct StartScanRequest {
    static constexpr std::string_view kRecordName = "StartScanRequest";
    std::string project_id;

    bool operator==(const StartScanRequest&) const = default;
    static util::json::RecordRead<StartScanRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// PUT /import/items/:id/status; no `edited_content` (absent or null) leaves the content as it is.
struct UpdateItemStatusRequest {
    static constexpr std::string_view kRecordName = "UpdateItemStatusRequest";
    std::string status;
    std::optional<std::string> edited_content;

    bool operator==(const UpdateItemStatusRequest&) const = default;
    static util::json::RecordRead<UpdateItemStatusRequest> read_json(util::json::Parser& parser,
                                                                     const std::string& path);
};

// PUT /import/items/:id/scope
struct UpdateItemScopeRequest {
    static constexpr std::string_view kRecordName = "UpdateItemScopeRequest";
    std::string scope_level;
    std::string scope_name;

    bool operator==(const UpdateItemScopeRequest&) const = default;
    static util::json::RecordRead<UpdateItemScopeRequest> read_json(util::json::Parser& parser,
                                                                    const std::string& path);
};

// POST /import/gaps/select; the gaps listed are chosen, every other gap of the scan is not.
struct SelectGapsRequest {
    static constexpr std::string_view kRecordName = "SelectGapsRequest";
    std::string scan_id;
    std::vector<std::string> gap_ids;  // required; an empty list is a value, null is refused

    bool operator==(const SelectGapsRequest&) const = default;
    static util::json::RecordRead<SelectGapsRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// POST /import/apply. The scan comes first here and second in `RunPass2Request`.
struct ApplyItemsRequest {
    static constexpr std::string_view kRecordName = "ApplyItemsRequest";
    std::string scan_id;
    std::string project_id;

    bool operator==(const ApplyItemsRequest&) const = default;
    static util::json::RecordRead<ApplyItemsRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// POST /import/pass2
struct RunPass2Request {
    static constexpr std::string_view kRecordName = "RunPass2Request";
    std::string project_id;
    std::string scan_id;

    bool operator==(const RunPass2Request&) const = default;
    static util::json::RecordRead<RunPass2Request> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
