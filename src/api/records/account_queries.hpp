// The query-string record of the account route.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct AccountQuery {
    static constexpr std::string_view kRecordName = "AccountQuery";
    std::string account_id;
    std::vector<QueryMember> query_members() { return {query_required("account_id", account_id)}; }
};

}  // namespace kestrune::api::records
