// The body that starts a manual sync of a project's changes (POST /changes/sync).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: both elements, the commit as null or a text.
struct SyncRequest {
    static constexpr std::string_view kRecordName = "SyncRequest";
    std::string project_id;
    std::optional<std::string> since_commit;  // handed on to the sync unchecked

    bool operator==(const SyncRequest&) const = default;
    static util::json::RecordRead<SyncRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
