// The query-string records of the claim routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct ListClaimsQuery {
    static constexpr std::string_view kRecordName = "ListClaimsQuery";
    std::optional<std::string> consume;  // text, not a flag: the operation decides its meaning
    std::vector<QueryMember> query_members() { return {query_optional("consume", consume)}; }
};

// Which claim's flagged files are being placed, and a piece of a ticket's name; both optional.
struct BelongsCandidatesQuery {
    static constexpr std::string_view kRecordName = "BelongsCandidatesQuery";
    std::optional<std::string> hash;
    std::optional<std::string> q;
    std::vector<QueryMember> query_members() { return {query_optional("hash", hash), query_optional("q", q)}; }
};

}  // namespace kestrune::api::records
