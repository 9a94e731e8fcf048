#include "services/drift/drift_record_json.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::drift {

namespace {

struct EvidenceWriter {
    util::json::Writer& writer;
    void operator()(const FileLineEvidence& e) const {
        writer.member("type", "file_line").member("path", e.path).member("line", e.line);
    }
    void operator()(const FileEvidence& e) const { writer.member("type", "file").member("path", e.path); }
    void operator()(const DependencyVersionEvidence& e) const {
        writer.member("type", "dependency_version")
            .member("name", e.name)
            .member("expected", e.expected)
            .member("found", e.found);
    }
    void operator()(const SpecFieldEvidence& e) const {
        writer.member("type", "spec_field").member("field", e.field).member("expected", e.expected).member("found", e.found);
    }
};

}  // namespace

std::string_view drift_kind_name(DriftKind kind) {
    switch (kind) {
        case DriftKind::TechStack: return "tech_stack";
        case DriftKind::Constraint: return "constraint";
        case DriftKind::Scope: return "scope";
        case DriftKind::PhaseBoundary: return "phase_boundary";
        case DriftKind::Decision: return "decision";
    }
    return "tech_stack";
}

std::string_view drift_severity_name(DriftSeverity severity) {
    switch (severity) {
        case DriftSeverity::High: return "high";
        case DriftSeverity::Medium: return "medium";
        case DriftSeverity::Low: return "low";
    }
    return "low";
}

void write_drift_entry(util::json::Writer& writer, const DriftEntry& entry) {
    writer.begin_object();
    writer.member("kind", drift_kind_name(entry.kind));
    writer.member("severity", drift_severity_name(entry.severity));
    writer.member("summary", entry.summary);
    writer.key("evidence").begin_array();
    for (const auto& evidence : entry.evidence) {
        writer.begin_object();
        std::visit(EvidenceWriter{writer}, evidence);
        writer.end_object();
    }
    writer.end_array();
    writer.key("spec_ref");
    if (entry.spec_ref) writer.value(*entry.spec_ref);
    else writer.null();
    writer.end_object();
}

std::string serialize_drift_entries(const std::vector<DriftEntry>& entries) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& entry : entries) write_drift_entry(writer, entry);
    writer.end_array();
    return writer.take();
}

}  // namespace kestrune::services::drift
