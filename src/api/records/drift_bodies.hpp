// Request records of the drift routes (internal group; the check also in the MCP group). Each
// names its project or report by one required text; the operations look them up.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// POST /drift/check
struct DriftCheckRequest {
    static constexpr std::string_view kRecordName = "DriftCheckRequest";
    std::string project_id;
    static util::json::RecordRead<DriftCheckRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// POST /drift/baseline
struct SetBaselineRequest {
    static constexpr std::string_view kRecordName = "SetBaselineRequest";
    std::string project_id;
    static util::json::RecordRead<SetBaselineRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// POST /drift/reports/acknowledge: the report is named `id`, not `report_id`.
struct AcknowledgeReportRequest {
    static constexpr std::string_view kRecordName = "AcknowledgeReportRequest";
    std::string id;
    static util::json::RecordRead<AcknowledgeReportRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
