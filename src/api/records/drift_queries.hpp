// The query-string records of the drift report listings: the internal route names its project;
// on the MCP route the token's project is the default. `limit` defaults to 20 and has no cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

inline constexpr std::uint32_t kDefaultDriftReportLimit = 20;

struct ListReportsQuery {
    static constexpr std::string_view kRecordName = "ListReportsQuery";
    std::string project_id;
    std::optional<std::uint32_t> limit;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_optional("limit", limit)};
    }
};

struct ListReportsMcpQuery {
    static constexpr std::string_view kRecordName = "ListReportsMcpQuery";
    std::optional<std::string> project_id;
    std::optional<std::uint32_t> limit;
    std::vector<QueryMember> query_members() {
        return {query_optional("project_id", project_id), query_optional("limit", limit)};
    }
};

}  // namespace kestrune::api::records
