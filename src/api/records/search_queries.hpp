// The query-string records of the search and staleness routes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

// Internal route: `project_id` narrows the search to one project. MCP route: read and ignored.
struct SearchQuery {
    static constexpr std::string_view kRecordName = "SearchQuery";
    std::string q;
    std::optional<std::string> project_id;
    std::vector<QueryMember> query_members() {
        return {query_required("q", q), query_optional("project_id", project_id)};
    }
};

struct StalenessMcpQuery {
    static constexpr std::string_view kRecordName = "StalenessMcpQuery";
    std::optional<std::string> project_id;
    std::vector<QueryMember> query_members() { return {query_optional("project_id", project_id)}; }
};

}  // namespace kestrune::api::records
