// The query-string records of the context routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

// The project and scope are required; a query without the three map and visibility options is
// still complete.
struct ResolveContextQuery {
    static constexpr std::string_view kRecordName = "ResolveContextQuery";
    std::string project_id;
    std::string scope;
    std::optional<std::string> map_kind;
    std::optional<std::string> map_scope_level;
    // Kept optional so that an explicit false stays distinct from no choice at all.
    std::optional<bool> include_hidden;
    // Not const, because the entries are bound to this object's own fields for the query reader to
    // fill. The record must therefore stay in place while the list is in use.
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_required("scope", scope),
                query_optional("map_kind", map_kind), query_optional("map_scope_level", map_scope_level),
                query_optional("include_hidden", include_hidden)};
    }
};

// Takes the project and scope alone; the options of the record above are not members here.
struct ResolveContextMcpQuery {
    static constexpr std::string_view kRecordName = "ResolveContextMcpQuery";
    std::string project_id;
    std::string scope;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_required("scope", scope)};
    }
};

struct GetNodeQuery {
    static constexpr std::string_view kRecordName = "GetNodeQuery";
    std::optional<std::string> sections;
    std::optional<bool> full;
    // An absent chunk leaves this empty, while chunk=0 holds the value 0, so the two can be told
    // apart.
    std::optional<std::uint64_t> chunk;
    std::vector<QueryMember> query_members() {
        return {query_optional("sections", sections), query_optional("full", full), query_optional("chunk", chunk)};
    }
};

}  // namespace kestrune::api::records
