// The answers of the change review routes: one change (its 24 review columns, every optional
// member present as null when absent), a project's or a batch's counts, and an ingestion's outcome.
#pragma once

#include "api/records/response_values.hpp"
#include "db/queries/change_review.hpp"
#include "services/change_review/ingestion.hpp"

namespace kestrune::api::records {

struct ChangeEvent : db::queries::ReviewedChange {};
struct ChangeSummary : db::queries::ChangeCounts {};
struct IngestOutcome : services::change_review::IngestOutcome {};

void write_json(util::json::Writer& writer, const ChangeEvent& change);
void write_json(util::json::Writer& writer, const ChangeSummary& summary);
void write_json(util::json::Writer& writer, const IngestOutcome& outcome);

}  // namespace kestrune::api::records
