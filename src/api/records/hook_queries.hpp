// The query-string records of the hook and hook-install routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query_record.hpp"

namespace kestrune::api::records {

struct HookFilterQuery {
    static constexpr std::string_view kRecordName = "HookFilterQuery";
    std::string project_id;
    std::string trigger_event;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_required("trigger_event", trigger_event)};
    }
};

// The MCP form: the token's project when `project_id` is left out.
struct HookFilterMcpQuery {
    static constexpr std::string_view kRecordName = "HookFilterMcpQuery";
    std::optional<std::string> project_id;
    std::string trigger_event;
    std::vector<QueryMember> query_members() {
        return {query_optional("project_id", project_id), query_required("trigger_event", trigger_event)};
    }
};

struct InstallParams {
    static constexpr std::string_view kRecordName = "InstallParams";
    bool dry_run = false;
    std::vector<QueryMember> query_members() { return {query_defaulted("dry_run", dry_run)}; }
};

}  // namespace kestrune::api::records
