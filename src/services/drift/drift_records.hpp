// The records every drift feature passes around: a finding (`DriftEntry`) with its kind, severity
// and evidence, the notes on plan items no machine can check, the coverage of a check, the report,
// and what each detector returns. Plain values; their JSON forms are drift_record_json's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::services::drift {

// Declared order is the order of the texts in messages that list them.
enum class DriftKind { TechStack, Constraint, Scope, PhaseBoundary, Decision };
enum class DriftSeverity { High, Medium, Low };

struct FileLineEvidence {
    std::string path;
    std::uint64_t line = 0;
    bool operator==(const FileLineEvidence&) const = default;
};
struct FileEvidence {
    std::string path;
    bool operator==(const FileEvidence&) const = default;
};
struct DependencyVersionEvidence {
    std::string name;
    std::string expected;
    std::string found;
    bool operator==(const DependencyVersionEvidence&) const = default;
};
struct SpecFieldEvidence {
    std::string field;
    std::string expected;
    std::string found;
    bool operator==(const SpecFieldEvidence&) const = default;
};
using DriftEvidence = std::variant<FileLineEvidence, FileEvidence, DependencyVersionEvidence, SpecFieldEvidence>;

struct DriftEntry {
    DriftKind kind = DriftKind::TechStack;
    DriftSeverity severity = DriftSeverity::Low;
    std::string summary;
    std::vector<DriftEvidence> evidence;
    std::optional<std::string> spec_ref;
    bool operator==(const DriftEntry&) const = default;
};

// A plan item that cannot be checked by machine, e.g. "no `pattern` — not machine-enforceable".
struct DriftDiagnostic {
    std::string source;
    std::string message;
    std::optional<std::string> spec_ref;
    bool operator==(const DriftDiagnostic&) const = default;
};

// A detector that did not run; `name` is its kind's text.
struct DetectorSkip {
    std::string name;
    std::string reason;
    bool operator==(const DetectorSkip&) const = default;
};

struct CoverageSummary {
    std::uint64_t constraints_total = 0;
    std::uint64_t constraints_enforceable = 0;
    std::uint64_t non_goals_total = 0;
    std::uint64_t non_goals_enforceable = 0;
    std::uint64_t decisions_total = 0;
    std::uint64_t decisions_enforceable = 0;
    std::uint64_t tech_stack_total = 0;
    std::uint64_t tech_stack_enforceable = 0;
    std::optional<bool> phase_has_globs;  // none: the project has no active phase
    bool baseline_present = false;
    std::uint64_t detectors_applicable = 0;
    std::vector<DetectorSkip> detectors_skipped;
    bool operator==(const CoverageSummary&) const = default;
};

// One check. A fresh report has no id until stored; `trigger_kind` and `acknowledged` are known
// only for a report read back from the store.
struct DriftReport {
    std::string project_id;
    std::string generated_at;
    std::vector<DriftEntry> entries;
    std::optional<std::string> id;
    std::vector<DriftDiagnostic> diagnostics;
    CoverageSummary coverage;
    std::optional<std::string> trigger_kind;
    std::optional<bool> acknowledged;
    bool operator==(const DriftReport&) const = default;
};

// Who asked for a check; stored beside the report.
enum class DriftSource { User, Agent, Schedule };

// A declared item a detector cannot check; callers use only how many there are.
struct UnenforceableItem {
    std::string spec_ref;
    std::string reason;
    DriftKind kind = DriftKind::Constraint;
    bool operator==(const UnenforceableItem&) const = default;
};

// What every detector returns; `total` counts the declared items it examined.
struct DetectorOutcome {
    std::vector<DriftEntry> entries;
    std::vector<DriftDiagnostic> diagnostics;
    std::vector<UnenforceableItem> unenforceable;
    std::uint64_t total = 0;
    bool operator==(const DetectorOutcome&) const = default;
};

}  // namespace kestrune::services::drift
