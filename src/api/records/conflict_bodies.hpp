// The body of the user's choice for one sync conflict (POST /sync/conflicts/:id/resolve). The
// reader checks shape only: the action words (compared exactly, lower case) are the operation's.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: exactly its one element.
struct ResolveConflictRequest {
    static constexpr std::string_view kRecordName = "ResolveConflictRequest";
    std::string action;

    bool operator==(const ResolveConflictRequest&) const = default;
    static util::json::RecordRead<ResolveConflictRequest> read_json(util::json::Parser& parser,
                                                                    const std::string& path);
};

}  // namespace kestrune::api::records
