// The query-string record of the proposal list: the project asked about, and optionally the one
// status to list ("pending", "accepted" or "rejected").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct ProposalListQuery {
    static constexpr std::string_view kRecordName = "ProposalListQuery";
    std::string project_id;
    std::optional<std::string> status;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_optional("status", status)};
    }
};

}  // namespace kestrune::api::records
