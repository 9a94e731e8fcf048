// The body of sharing a local project with an organisation through the gateway
// (POST /project/:id/share). Unknown members are skipped; whether the caller may share with that
// organisation and those teams is the gateway's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct ShareProjectRequest {
    static constexpr std::string_view kRecordName = "ShareProjectRequest";
    std::string org_id;
    // Absent or null: none; an empty array is an empty list, not none.
    std::optional<std::vector<std::string>> team_ids;
    static util::json::RecordRead<ShareProjectRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
