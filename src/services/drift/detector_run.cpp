/*
 * Hands one set of inputs to five detectors and passes their outcomes to the report assembly. Tech
 * stack and decisions are judged against the manifests, constraints against the text files, and
 * non-goals and the phase boundary against the changed files. The inputs are const, so no detector
 * can alter what a later one sees.
 */
#include "services/drift/detector_run.hpp"

#include <chrono>

#include "services/drift/constraint_detector.hpp"
#include "services/drift/decision.hpp"
#include "services/drift/non_goal.hpp"
#include "services/drift/phase.hpp"
#include "services/drift/report_assembly.hpp"
#include "services/drift/tech_stack_detector.hpp"

namespace kestrune::services::drift {

DriftReport run_detectors(const DetectorInputs& inputs, std::size_t unreadable_manifests) {
    DetectorOutcomes outcomes;
    outcomes.tech_stack = detect_tech_stack_drift(inputs.tech_stack, inputs.manifests);
    outcomes.constraint = detect_constraint_drift(inputs.constraints, inputs.text_files);
    outcomes.non_goal = detect_non_goal_drift(inputs.non_goals, inputs.changed_files);
    std::optional<BoundaryPhase> phase;
    // Without an active phase the optional stays empty and the detector is still called with it.
    if (inputs.active_phase) phase = BoundaryPhase{inputs.active_phase->name, inputs.active_phase->path_globs};
    outcomes.phase_boundary = detect_phase_boundary_drift(phase, inputs.changed_files);
    outcomes.decision = detect_decision_drift(inputs.decisions, inputs.manifests);
    // `manifests` holds the readable ones alone: with three readable and one unreadable the facts
    // carry 3 and 1, not 4.
    const CheckFacts facts{inputs.active_phase.has_value(), inputs.baseline_present, inputs.manifests.size(),
                           unreadable_manifests};
    return assemble_drift_report(inputs.project_id, std::move(outcomes), facts,
                                 drift_generated_at(std::chrono::system_clock::now()));
}

}  // namespace kestrune::services::drift
