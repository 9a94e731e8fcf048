// The query-string records of the enforcement-coverage routes: the internal route names the
// project it asks about; on the MCP route the token's project is the default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct CoverageQuery {
    static constexpr std::string_view kRecordName = "CoverageQuery";
    std::string project_id;
    std::vector<QueryMember> query_members() { return {query_required("project_id", project_id)}; }
};

struct CoverageMcpQuery {
    static constexpr std::string_view kRecordName = "CoverageMcpQuery";
    std::optional<std::string> project_id;
    std::vector<QueryMember> query_members() { return {query_optional("project_id", project_id)}; }
};

}  // namespace kestrune::api::records
