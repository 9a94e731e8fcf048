// Recording one label of a claim on a ticket's claims sheet, and whether a receipt alerts.
//
// The record step runs in one savepoint on the caller's main connection (held under the labelled
// lock): the label row, the interruption token it takes and the calibration counts it feeds are
// kept or undone together.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::api::records {
struct LabelBody;
}

namespace kestrune::api::handlers {

enum class LabelOutcome {
    Recorded,
    Stale,           // the claim left the answered set, or the attention answer is already stored
    FlaggedChanged,  // the claim's flagged files changed since the sheet was shown
};

// True when the receipt exists and its alert state (with its newest verdict) is an alert of any
// kind; false without a receipt id or for an unknown receipt.
Result<bool> receipt_is_alerting(db::Connection& connection, const std::optional<std::string>& receipt_id);

// Records the label `label` (already validated) of the claim `hash` for the body's ticket of
// `project_id`; `now` is the request's time (UTC, milliseconds, "Z").
Result<LabelOutcome> record_claim_label(db::Connection& connection, std::string_view hash,
                                        std::string_view project_id, const records::LabelBody& body,
                                        std::string_view label, std::string_view now);

}  // namespace kestrune::api::handlers
