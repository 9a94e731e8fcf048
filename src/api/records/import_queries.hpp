// The query strings of the import's two lists: the scan whose material is listed and, for the
// items, an optional status (exact; an empty `status=` filters on the empty text).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct ListItemsQuery {
    static constexpr std::string_view kRecordName = "ListItemsQuery";
    std::string scan_id;
    std::optional<std::string> status;
    std::vector<QueryMember> query_members() {
        return {query_required("scan_id", scan_id), query_optional("status", status)};
    }
};

struct ListGapsQuery {
    static constexpr std::string_view kRecordName = "ListGapsQuery";
    std::string scan_id;
    std::vector<QueryMember> query_members() { return {query_required("scan_id", scan_id)}; }
};

}  // namespace kestrune::api::records
