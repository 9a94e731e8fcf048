// Recording one label of a claim on a ticket's claims sheet, and whether a receipt alerts.
//
// The record step runs in one savepoint on the caller's main connection (held under the labelled
// lock): the label row, the interruption token it takes and the calibration counts it feeds are
// kept or undone together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
enum class ClaimLabelValue;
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

inline constexpr std::uint32_t kMaxMsToTap = 86400000;  // one day

// The label of a well-formed body; Invalid "label must be one of …", "ms_to_tap is at most …" or
// "belongs_to_task_id goes with a plain not_mine label".
Result<db::queries::ClaimLabelValue> validate_label_body(const records::LabelBody& body);

// A named other ticket must be another task of the same project: Invalid "belongs_to_task_id must
// be another ticket of this project" otherwise.
Result<void> check_belongs_to_task(db::Connection& connection, std::string_view project_id,
                                   const records::LabelBody& body);

// True when the receipt exists and its alert state (with its newest verdict) is an alert of any
// kind; false without a receipt id or for an unknown receipt.
Result<bool> receipt_is_alerting(db::Connection& connection, const std::optional<std::string>& receipt_id);

// Records the label `label` of the claim `hash` for the body's ticket of `project_id`; `now` is
// the request's time (UTC, milliseconds, "Z"). Only `Recorded` keeps anything: a flagged answer
// writes its row under the claim's `label_key` once (a repeat writes nothing more but still spends
// a token), an attention answer gets a row of its own under "attention:<hash>:<now>".
Result<LabelOutcome> record_claim_label(db::Connection& connection, std::string_view hash,
                                        std::string_view project_id, const records::LabelBody& body,
                                        db::queries::ClaimLabelValue label, std::string_view now);

}  // namespace kestrune::api::handlers
