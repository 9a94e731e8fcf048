// The query-string record of the taxonomy list route.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

// Ties three query-string names to the optional fields that take their values; query_members is
// not const because the values are read into this very object, and each filter can stay unset on
// its own.
struct TaxonomyListParams {
    static constexpr std::string_view kRecordName = "TaxonomyListParams";
    std::optional<std::string> project_id;
    std::optional<std::string> domain;
    std::optional<std::string> source;
    std::vector<QueryMember> query_members() {
        return {query_optional("project_id", project_id), query_optional("domain", domain),
                query_optional("source", source)};
    }
};

}  // namespace kestrune::api::records
