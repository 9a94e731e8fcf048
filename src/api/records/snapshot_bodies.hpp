// The request body of POST /version/snapshot (internal set): take a snapshot of the plan into
// the version history.
//
// Object or array form (all three positions present, null standing for no label); unknown
// members dropped. `project_state` is the plan already serialised by the client, sent as one
// JSON string: a JSON object or array in its place is a wrong type. The text is not parsed here:
// the snapshot operation reads it as a plan state before storing it, unchanged. `trigger` is free
// text; the snapshot store accepts only "manual", "auto" and "milestone".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct CreateSnapshotRequest {
    static constexpr std::string_view kRecordName = "CreateSnapshotRequest";
    std::string project_state;
    std::string trigger;
    std::optional<std::string> label;
    static util::json::RecordRead<CreateSnapshotRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
