// The second-pass estimate's query string: the scan whose gaps are priced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct EstimateQuery {
    static constexpr std::string_view kRecordName = "EstimateQuery";
    std::string scan_id;
    std::vector<QueryMember> query_members() { return {query_required("scan_id", scan_id)}; }
};

}  // namespace kestrune::api::records
