// The query-string records of the change routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

// Filters and paging for the list of one project's changes. Only the project is required; the
// filter texts are taken as sent, with no check here of which values exist.
struct ChangeListParams {
    static constexpr std::string_view kRecordName = "ChangeListParams";
    std::string project_id;
    std::optional<std::string> classification;
    std::optional<std::string> user_action;
    std::optional<std::string> since;
    // None means that the query gave no limit, which differs from a given 0. No upper bound is set
    // here beyond the 32-bit type.
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    // Ties the query names to the fields of this very object, so the object must outlive the
    // returned list.
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_optional("classification", classification),
                query_optional("user_action", user_action),   query_optional("since", since),
                query_optional("limit", limit),               query_optional("offset", offset)};
    }
};

struct SummaryParams {
    static constexpr std::string_view kRecordName = "SummaryParams";
    std::string project_id;
    std::vector<QueryMember> query_members() { return {query_required("project_id", project_id)}; }
};

// Has the same shape as SummaryParams but a record name of its own.
struct PurgeCountParams {
    static constexpr std::string_view kRecordName = "PurgeCountParams";
    std::string project_id;
    std::vector<QueryMember> query_members() { return {query_required("project_id", project_id)}; }
};

}  // namespace kestrune::api::records
