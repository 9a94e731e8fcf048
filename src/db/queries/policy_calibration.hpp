// The per-project Beta prior of the policy (`policy_calibration`): two pseudo-counts that the
// user's answers grow and two watchdogs (canary recall, reflex labelling) can freeze. A missing row
// means the starting prior alpha 1, beta 19, not frozen; nothing but `reset_prior` unfreezes.
//
// Each write is one statement, so the frozen guard and "first freeze wins" are decided against the
// row as stored at that moment. Times are the system clock's, UTC milliseconds with "Z". All
// operations run on the main connection the caller holds through the labelled lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

enum class ClaimLabelValue;  // the user's answer about a claim (claim_labels.hpp)

inline constexpr double kPriorAlpha = 1.0;
inline constexpr double kPriorBeta = 19.0;

struct Calibration {
    double alpha = kPriorAlpha;
    double beta = kPriorBeta;
    bool frozen = false;
    bool operator==(const Calibration&) const = default;
};

enum class FreezeReason { Recall, Reflex };
std::string_view freeze_reason_text(FreezeReason reason);  // "recall", "reflex"

struct FrozenState {
    bool frozen = false;
    std::optional<FreezeReason> reason;  // none also for a stored reason this build does not know
    std::optional<std::string> frozen_at;
    bool operator==(const FrozenState&) const = default;
};

Result<Calibration> read_calibration(Connection& connection, std::string_view project_id);
Result<FrozenState> frozen_state(Connection& connection, std::string_view project_id);
// Back to the starting prior, not frozen; stamps `reset_at` (= `updated_at`).
Result<void> reset_prior(Connection& connection, std::string_view project_id);
// Freezes; on a row already frozen the first freeze's reason and time stay.
Result<void> freeze_calibration(Connection& connection, std::string_view project_id, FreezeReason reason);
// `expected` adds 1 to beta, `not_expected` 1 to alpha, `not_mine` nothing (no row is created).
// A frozen row is left entirely unchanged and the call still succeeds.
Result<void> add_calibration_counts(Connection& connection, std::string_view project_id, ClaimLabelValue label);
// The time of the last reset; none without a row or a reset.
Result<std::optional<std::string>> calibration_reset_at(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries
