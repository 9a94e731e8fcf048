/*
 * Builds rescan candidates in two steps: project rows with their cadence text first, then, for
 * each project, the newest readable time among its full-scan reports. Listing all projects and
 * looking up one share the same conversion. The first error ends the read, so a caller gets the
 * complete list or none of it.
 */
#include "services/repo_rescan/candidates.hpp"

#include "db/queries/drift_reports.hpp"
#include "db/queries/rescan_cadence.hpp"

namespace kestrune::services::repo_rescan {

namespace q = db::queries;

Result<std::optional<Clock::time_point>> latest_full_scan_at(db::Connection& main_db, const std::string& project_id) {
    auto reports = q::list_full_scan_reports(main_db, project_id);
    if (!reports) return fail(std::move(reports.error()));
    std::vector<std::string> times;
    times.reserve(reports->size());
    for (auto& report : *reports) times.push_back(std::move(report.generated_at));
    return latest_scan_time(times);
}

Result<std::vector<RescanCandidate>> read_rescan_candidates(db::Connection& main_db,
                                                            const std::optional<std::string>& project_id) {
    std::vector<q::RescanCandidateRow> rows;
    if (project_id) {
        auto row = q::rescan_candidate_for(main_db, *project_id);
        if (!row) return fail(std::move(row.error()));
        // No row is not an error: the list stays empty, which still_due in the scheduler takes as
        // "no longer a candidate".
        if (*row) rows.push_back(std::move(**row));
    } else {
        auto all = q::list_rescan_candidates(main_db);
        if (!all) return fail(std::move(all.error()));
        rows = std::move(*all);
    }
    std::vector<RescanCandidate> candidates;
    candidates.reserve(rows.size());
    for (auto& row : rows) {
        auto cadence = parse_rescan_cadence(row.cadence);
        if (!cadence) return fail(std::move(cadence.error()));
        candidates.push_back({std::move(row.project_id), std::nullopt, *cadence});
    }
    // Runs after every cadence has parsed, so a bad cadence fails before the reports are queried.
    for (auto& candidate : candidates) {
        auto last = latest_full_scan_at(main_db, candidate.project_id);
        if (!last) return fail(std::move(last.error()));
        candidate.last_full_scan = *last;
    }
    return candidates;
}

}  // namespace kestrune::services::repo_rescan
