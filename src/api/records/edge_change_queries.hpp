// The query-string record of the edge change list: the optional status to list ("pending" is the
// only one served; the operation answers any other).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct ListEdgeChangesQuery {
    static constexpr std::string_view kRecordName = "ListEdgeChangesQuery";
    std::optional<std::string> status;
    std::vector<QueryMember> query_members() { return {query_optional("status", status)}; }
};

}  // namespace kestrune::api::records
