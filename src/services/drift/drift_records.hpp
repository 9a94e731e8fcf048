// The records every drift feature passes around: one finding (`DriftEntry`) with its kind,
// severity and evidence. Plain values; their JSON form is written by drift_record_json.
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

}  // namespace kestrune::services::drift
