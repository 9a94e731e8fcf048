/*
 * Prepares and runs a drift check in two stages. The collect functions read the plan, the folder
 * path and the baseline from the database into one DriftInputs value. run_drift_scan then works
 * from that value and the folder alone, without a connection, so a caller need not hold the
 * database during the scan. It walks the folder, works out the changed files, reads text files and
 * manifests, passes them to run_detectors, and finally adds notes on what could not be covered.
 */
#include "services/drift/drift_scan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/queries/decisions.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/repo_connections.hpp"
#include "services/decisions/decision_json.hpp"
#include "services/drift/detector_run.hpp"
#include "services/drift/manifest_reading.hpp"
#include "services/drift/manifests_scan.hpp"
#include "services/drift/repo_files.hpp"
#include "services/monitor/fs_walk.hpp"
#include "services/monitor/ignore_set.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::drift {

namespace {

// The plan texts are free-form values: a member given twice keeps the last, as in a stored row.
Result<nlohmann::json> parse_plan_value(std::string_view text) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(text, options);
    if (!parsed) return fail(std::move(parsed.error()));
    return std::move(*parsed);
}

// Decisions are stored as rows, not as one text, so they are written out as a JSON array and
// parsed again. This gives them the same kind of value as the other plan members; a project
// without decisions gets an empty array.
Result<nlohmann::json> decisions_value(db::Connection& connection, const std::string& project_id) {
    auto decisions = db::queries::list_decisions_for_project(connection, project_id);
    if (!decisions) return fail(std::move(decisions.error()));
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& decision : *decisions) decisions::write_decision_json(writer, decision);
    writer.end_array();
    return parse_plan_value(writer.take());
}

}  // namespace

// The result keeps the order of `sorted_paths`, and each of those paths must be in `walked`. Files
// deleted since the baseline are not listed, because the loop goes over the paths found now.
std::vector<std::string> changed_files(const RepoFiles& files, const monitor::FsSnapshot& walked,
                                       const std::vector<std::string>& sorted_paths, const BaselineMap& baseline) {
    std::vector<std::string> changed;
    for (const auto& path : sorted_paths) {
        if (changed_since_baseline(files, walked.at(path), baseline)) changed.push_back(path);
    }
    return changed;
}

AppError project_without_folder(const std::string& project_id) {
    return AppError::conflict(fmt::format(
        "project {} has no folder linked: link its folder first (the page's Import, or PUT "
        "/api/v1/internal/project/{}/local-path), then try again",
        project_id, project_id));
}

Result<DriftInputs> collect_plan_inputs(db::Connection& connection, const std::string& project_id) {
    auto project = db::queries::read_project(connection, project_id);
    if (!project) return fail(std::move(project.error()));
    auto repo = db::queries::repo_connection_for_project(connection, project_id);
    if (!repo) return fail(std::move(repo.error()));
    // A project without a folder is refused before its plan is parsed, so this error comes ahead
    // of one about an unreadable plan text.
    if (!*repo) return fail(project_without_folder(project_id));

    DriftInputs inputs;
    inputs.project_id = project_id;
    // Each pair joins a stored text to the member that receives its value. The first text that
    // does not parse fails the whole collection.
    for (auto [text, into] : {std::pair{&project->tech_stack, &inputs.tech_stack},
                              std::pair{&project->constraints, &inputs.constraints},
                              std::pair{&project->non_goals, &inputs.non_goals}}) {
        auto value = parse_plan_value(*text);
        if (!value) return fail(std::move(value.error()));
        *into = std::move(*value);
    }
    auto decisions = decisions_value(connection, project_id);
    if (!decisions) return fail(std::move(decisions.error()));
    inputs.decisions = std::move(*decisions);

    auto phases = db::queries::list_phases_for_project(connection, project_id);
    if (!phases) return fail(std::move(phases.error()));
    // If several phases are active, the first in the query's order is used. With none,
    // `active_phase` stays unset.
    const auto active = std::find_if(phases->begin(), phases->end(), [](const auto& p) { return p.status == "active"; });
    if (active != phases->end()) inputs.active_phase = ActivePhase{active->name, active->path_globs};

    inputs.repo_root = (*repo)->path;
    return inputs;
}

Result<DriftInputs> collect_drift_inputs(db::Connection& connection, const std::string& project_id) {
    auto inputs = collect_plan_inputs(connection, project_id);
    if (!inputs) return inputs;
    auto baseline = load_drift_baseline(connection, project_id);
    if (!baseline) return fail(std::move(baseline.error()));
    // Kept as an optional: run_drift_scan treats an unset baseline differently from one that is
    // present but empty.
    inputs->baseline = std::move(*baseline);
    return inputs;
}

Result<DriftReport> run_drift_scan(const DriftInputs& inputs) {
    // This step reports a folder that cannot be opened. The walk after it returns a plain snapshot
    // and has no error to pass on.
    auto files = RepoFiles::open(inputs.repo_root);
    if (!files) return fail(std::move(files.error()));
    monitor::FsSnapshot walked = walk_repo_files(inputs.repo_root);
    // Path order, so that repeated checks of an unchanged folder read the same text files.
    std::vector<std::string> paths;
    paths.reserve(walked.size());
    for (const auto& [path, entry] : walked) paths.push_back(path);
    std::sort(paths.begin(), paths.end());

    DetectorInputs detector_inputs;
    detector_inputs.project_id = inputs.project_id;
    detector_inputs.tech_stack = inputs.tech_stack;
    detector_inputs.constraints = inputs.constraints;
    detector_inputs.non_goals = inputs.non_goals;
    detector_inputs.decisions = inputs.decisions;
    // With an empty baseline, every path is still put to the comparison. With none,
    // `changed_files` stays empty and the report gets the no-baseline note at the end.
    if (inputs.baseline) detector_inputs.changed_files = changed_files(*files, walked, paths, *inputs.baseline);
    // Needs `changed_files` filled first, since the reading order is worked out from both the
    // paths and the changed files.
    TextFileSearch search = read_text_files(*files, walked, search_order(paths, detector_inputs.changed_files));
    // Counted before the files are moved away on the next line; the search limit note needs the
    // number later.
    const std::size_t searched = search.files.size();
    detector_inputs.text_files = std::move(search.files);
    // Manifests are picked from the full path list, not from the text files read above, so the
    // search limit does not hide one.
    ManifestReading manifests = read_manifests(inputs.repo_root, discover_dependency_manifests(paths));
    detector_inputs.manifests = std::move(manifests.readable);
    detector_inputs.active_phase = inputs.active_phase;
    detector_inputs.baseline_present = inputs.baseline.has_value();

    // The detectors get just the number of unreadable manifests; the list itself is used for the
    // notes that follow.
    DriftReport report = run_detectors(detector_inputs, manifests.unreadable.size());
    note_unreadable_manifests(report, manifests.unreadable);
    // A folder too large for the limit is only a partial check when some pattern was searched for.
    if (search.unread > 0 && report.coverage.constraints_enforceable > 0) {
        // For example, 3 unread files with 2 enforceable constraints add this note, while the same
        // 3 files with 0 enforceable constraints add nothing.
        report.diagnostics.push_back(search_limit_note(searched, search.unread, detector_inputs.baseline_present));
    }
    if (!inputs.baseline) report.diagnostics.push_back(DriftDiagnostic{"engine", std::string(kNoBaselineNote), std::nullopt});
    return report;
}

}  // namespace kestrune::services::drift
