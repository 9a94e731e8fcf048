/*
 * Counts the most frequent label and takes the median answer time over a window of labels, and
 * freezes the project's calibration when both point to reflex tapping. The decision is separate
 * from the database work, so it can be run on rows alone; an error from either query goes back to
 * the caller.
 */
#include "services/receipt/reflex.hpp"

#include <algorithm>
#include <map>

#include "db/queries/claim_labels.hpp"
#include "db/queries/policy_calibration.hpp"
#include "logging/log.hpp"
#include "services/receipt/attention_check.hpp"

namespace kestrune::services::receipt {

namespace {
constexpr const char* kTarget = "kestrune_lib::services::receipt::claims::attention";
}  // namespace

bool is_reflex_labelling(const std::vector<db::queries::ClaimLabelRow>& rows) {
    if (rows.size() < kReflexWindow) return false;
    // The keys are views into the rows' label texts, which outlive the map.
    std::map<std::string_view, std::size_t> per_label;
    std::size_t most = 0;
    for (const auto& row : rows) most = std::max(most, ++per_label[row.label]);
    // More than nine in ten alike: 19 or 20 of 20, not 18.
    const bool one_answer = most * 10 > 9 * rows.size();

    std::vector<std::int64_t> taps;
    for (const auto& row : rows) {
        // Untimed rows count towards the label share but not towards the median.
        if (row.ms_to_tap) taps.push_back(*row.ms_to_tap);
    }
    if (taps.size() < kReflexTimedAtLeast) return false;
    std::sort(taps.begin(), taps.end());
    // Relies on the sort above. With 11 times the median is index 5; with 10 it is the mean of
    // indexes 4 and 5.
    const std::size_t middle = taps.size() / 2;
    const double median = taps.size() % 2 == 1
                              ? static_cast<double>(taps[middle])
                              : (static_cast<double>(taps[middle - 1]) + static_cast<double>(taps[middle])) / 2.0;
    return one_answer && median < kReflexMedianBelowMs;
}

Result<bool> check_reflex_labels(db::Connection& connection, std::string_view project_id) {
    auto rows = labels_since_calibration_reset(connection, project_id, kReflexWindow);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!is_reflex_labelling(*rows)) return false;
    auto frozen = db::queries::freeze_calibration(connection, project_id, db::queries::FreezeReason::Reflex);
    if (!frozen) return std::unexpected(std::move(frozen.error()));
    logging::info(kTarget, "reflex labels: calibration frozen", {{"project_id", project_id}});
    return true;
}

}  // namespace kestrune::services::receipt
