// The answers of the change review routes: one change (its 24 review columns in their fixed order,
// every optional member present as null when absent, then `provenance_class`, which the page shows
// as who made the change), a project's or a batch's counts, an ingestion's outcome, and a change's
// diff.
#pragma once

#include <vector>

#include "api/records/response_values.hpp"
#include "db/queries/change_review.hpp"
#include "services/change_review/change_diff.hpp"
#include "services/change_review/ingestion.hpp"

namespace kestrune::api::records {

struct ChangeEvent : db::queries::ReviewedChange {};
struct ChangeSummary : db::queries::ChangeCounts {};
struct IngestOutcome : services::change_review::IngestOutcome {};
// {"change_id","file_path","old_file_path","known","reason","base","binary","truncated","patch"};
// `reason` is null when the diff is known, `base` null when it is not.
struct ChangeDiff : services::change_review::ChangeDiff {};
struct ManualSyncResponse {
    std::string batch_id;
    std::uint32_t changes_detected = 0;
    ChangeSummary summary;
};

void write_json(util::json::Writer& writer, const ChangeEvent& change);
void write_json(util::json::Writer& writer, const std::vector<ChangeEvent>& changes);
void write_json(util::json::Writer& writer, const ChangeSummary& summary);
void write_json(util::json::Writer& writer, const IngestOutcome& outcome);
void write_json(util::json::Writer& writer, const ChangeDiff& diff);
void write_json(util::json::Writer& writer, const ManualSyncResponse& sync);

}  // namespace kestrune::api::records
