// Request record of POST /sync/conflicts/:id/resolve (internal group): the action that closes the
// conflict. Other members are ignored; whether the action fits the conflict is the operation's.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct ResolveConflictRequest {
    static constexpr std::string_view kRecordName = "ResolveConflictRequest";
    std::string action;
    static util::json::RecordRead<ResolveConflictRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
