// The query-string record of the agent map route: what the agent is about to do, and whether the
// project map also lists hidden context nodes (absent: no).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct AgentMapQuery {
    static constexpr std::string_view kRecordName = "AgentMapQuery";
    std::optional<bool> include_hidden;
    std::optional<std::string> intent;
    std::vector<QueryMember> query_members() {
        return {query_optional("include_hidden", include_hidden), query_optional("intent", intent)};
    }
};

}  // namespace kestrune::api::records
