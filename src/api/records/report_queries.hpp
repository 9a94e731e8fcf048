// The query-string records of the task-report routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

// A task-report list holds this many reports unless the query asks otherwise.
inline constexpr std::uint32_t kDefaultReportsLimit = 20;

struct ListReportsMcpQuery {
    static constexpr std::string_view kRecordName = "ListReportsMcpQuery";
    std::optional<std::string> project_id;
    std::uint32_t limit = kDefaultReportsLimit;
    std::vector<QueryMember> query_members() {
        return {query_optional("project_id", project_id), query_defaulted("limit", limit)};
    }
};

}  // namespace kestrune::api::records
