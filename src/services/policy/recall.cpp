/*
 * Checks how well judged canaries were caught and freezes the calibration when too many were
 * missed. The reset time is brought into canonical form, the judged rows are cut down to the
 * window, and the window is scored at a threshold taken from the project's cost ratio. An early
 * false means that there is too little to judge by or that recall holds up.
 */
#include "services/policy/recall.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/queries/canaries.hpp"
#include "db/queries/policy_calibration.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/canary_stats.hpp"
#include "services/policy/rung.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

constexpr const char* kTarget = "kestrune_lib::services::receipt::policy::canary::stats";

// Compares text, which matches time order only while both stamps share one format; the reset time
// is therefore made canonical before it gets here. With no reset, every canary counts.
bool after_reset(const queries::Canary& canary, const std::optional<std::string>& reset_at) {
    return !reset_at || canary.created_at > *reset_at;
}

bool positive_same_dir(const queries::Canary& canary) {
    return canary.kind == "positive" && canary.tier == "same_dir";
}

// The window out of the project's judged canaries (newest first): those made strictly after the
// reset, positive same_dir ones only once enough of them were judged since the reset. Canaries are
// made one per ten checks, so reading the project's judged rows whole stays small.
std::vector<queries::Canary> recall_window(std::vector<queries::Canary> judged, const std::optional<std::string>& reset_at) {
    // Counted over all judged rows before the window is filled, because the total decides for each
    // of them: with 9 since the reset none enters, with 10 all may.
    std::int64_t same_dir_judged = 0;
    for (const queries::Canary& canary : judged) {
        if (after_reset(canary, reset_at) && positive_same_dir(canary)) ++same_dir_judged;
    }
    const bool with_same_dir = same_dir_judged >= kSameDirEntryCount;
    std::vector<queries::Canary> window;
    for (queries::Canary& canary : judged) {
        // Rows arrive newest first, so stopping here drops the oldest.
        if (window.size() == kRecallWindow) break;
        if (!after_reset(canary, reset_at)) continue;
        if (!with_same_dir && positive_same_dir(canary)) continue;
        window.push_back(std::move(canary));
    }
    return window;
}

}  // namespace

Result<bool> update_canary_recall(db::Connection& connection, std::string_view project_id) {
    auto stored_reset = queries::calibration_reset_at(connection, project_id);
    if (!stored_reset) return fail(stored_reset.error());
    std::optional<std::string> reset_at;
    if (*stored_reset) {
        auto canonical = db::canonical_timestamp_quoted("after", **stored_reset);
        if (!canonical) return fail(canonical.error());
        reset_at = std::move(*canonical);
    }
    // The query gets no real limit: rows are filtered afterwards, and a limit of 20 could leave
    // the window short although older rows would fill it.
    auto judged = queries::latest_judged_canaries(connection, project_id, std::numeric_limits<std::int64_t>::max());
    if (!judged) return fail(judged.error());
    const std::vector<queries::Canary> window = recall_window(std::move(*judged), reset_at);

    std::size_t positives = 0;
    for (const queries::Canary& canary : window) positives += canary.kind == "positive" ? 1 : 0;
    // A full window with 9 positives still decides nothing.
    if (window.size() < kRecallWindow || positives < kRecallMinPositives) return false;

    auto input = judgement::project_policy_input(connection, project_id);
    if (!input) return fail(input.error());
    const CanaryStats stats = canary_window_stats(window, p_star_of(input->cost_ratio));
    if (stats.recall >= kRecallFreezeBelow) return false;

    if (auto frozen = queries::freeze_calibration(connection, project_id, queries::FreezeReason::Recall); !frozen) {
        return fail(frozen.error());
    }
    logging::info(kTarget, "recall below half over the canary window: calibration frozen",
                  {{"project_id", std::string(project_id)}});
    return true;
}

}  // namespace kestrune::services::policy
