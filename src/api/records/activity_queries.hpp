// The query-string record of the activity routes that list a project's sessions or dismissed risks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct ActivityProjectQuery {
    static constexpr std::string_view kRecordName = "ActivityProjectQuery";
    std::string project_id;
    std::vector<QueryMember> query_members() { return {query_required("project_id", project_id)}; }
};

}  // namespace kestrune::api::records
