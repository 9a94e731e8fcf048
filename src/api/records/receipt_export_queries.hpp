// The query string of POST /receipts/export: the project, and whether the export carries claim
// evidence with its judgement packets ("true" or "false" exactly; absent is false).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct ReceiptExportQuery {
    static constexpr std::string_view kRecordName = "ReceiptExportQuery";
    std::string project_id;
    bool include_packets = false;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_defaulted("include_packets", include_packets)};
    }
};

}  // namespace kestrune::api::records
