/*
 * Turns drift records into JSON through a util::json::Writer. The write_ functions each emit one
 * value, the _field functions put a key in front of such a value, and the functions that return a
 * string run the same code on a fresh writer. Column texts and API bodies therefore cannot drift
 * apart in form. Members come out in the order of the calls, and the names used here are the ones
 * drift_record_read.cpp looks for when it reads the column texts back.
 */
#include "services/drift/drift_record_json.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::drift {

namespace {

// Adds members to an object that the caller has already opened and will close. The `type` texts
// must equal kEvidenceTags in drift_record_read.cpp, or stored evidence can no longer be read.
// std::visit needs an overload for each alternative, so a new evidence type without one does not
// compile.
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

void write_diagnostic(util::json::Writer& writer, const DriftDiagnostic& diagnostic) {
    writer.begin_object().member("source", diagnostic.source).member("message", diagnostic.message);
    writer.member("spec_ref", diagnostic.spec_ref);
    writer.end_object();
}

// Emits the bare array, without a key, so it serves both as a whole column text and as a member's
// value. No entries give `[]`.
void write_entries(util::json::Writer& writer, const std::vector<DriftEntry>& entries) {
    writer.begin_array();
    for (const auto& entry : entries) write_drift_entry(writer, entry);
    writer.end_array();
}

void write_diagnostics(util::json::Writer& writer, const std::vector<DriftDiagnostic>& diagnostics) {
    writer.begin_array();
    for (const auto& diagnostic : diagnostics) write_diagnostic(writer, diagnostic);
    writer.end_array();
}

// The member names are a stored format: read_coverage requires the eight counts and
// `baseline_present` by exactly these names, so renaming one here makes its texts unreadable
// there.
void write_coverage(util::json::Writer& writer, const CoverageSummary& c) {
    writer.begin_object()
        .member("constraints_total", c.constraints_total)
        .member("constraints_enforceable", c.constraints_enforceable)
        .member("non_goals_total", c.non_goals_total)
        .member("non_goals_enforceable", c.non_goals_enforceable)
        .member("decisions_total", c.decisions_total)
        .member("decisions_enforceable", c.decisions_enforceable)
        .member("tech_stack_total", c.tech_stack_total)
        .member("tech_stack_enforceable", c.tech_stack_enforceable);
    // The key is written on its own because its value takes one of two forms. One value must
    // follow it on either branch, or the object would be malformed.
    writer.key("phase_has_globs");
    if (c.phase_has_globs) writer.value(*c.phase_has_globs);
    else writer.null();
    writer.member("baseline_present", c.baseline_present).member("detectors_applicable", c.detectors_applicable);
    // Writes its own key, so none is written before the call.
    serialize_detectors_skipped_field(writer, c.detectors_skipped);
    writer.end_object();
}

}  // namespace

// These texts are stored, and read_kind accepts no others, so a changed name cuts off the rows
// already written. drift_dedupe.cpp also sorts by them, which puts "constraint" first and
// "tech_stack" last, unlike the order of the cases. The return after the switch only serves a
// value outside the enumeration.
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

// Read back through kSeverityNames in drift_record_read.cpp, which has to hold the same texts.
std::string_view drift_severity_name(DriftSeverity severity) {
    switch (severity) {
        case DriftSeverity::High: return "high";
        case DriftSeverity::Medium: return "medium";
        case DriftSeverity::Low: return "low";
    }
    return "low";
}

std::string_view drift_source_name(DriftSource source) {
    switch (source) {
        case DriftSource::User: return "user";
        case DriftSource::Agent: return "agent";
        case DriftSource::Schedule: return "schedule";
    }
    return "user";
}

void write_drift_entry(util::json::Writer& writer, const DriftEntry& entry) {
    writer.begin_object();
    writer.member("kind", drift_kind_name(entry.kind));
    writer.member("severity", drift_severity_name(entry.severity));
    writer.member("summary", entry.summary);
    writer.key("evidence").begin_array();
    // One object is opened and closed per item here; the visitor fills in only its members. An
    // entry without evidence still gets an empty array.
    for (const auto& evidence : entry.evidence) {
        writer.begin_object();
        std::visit(EvidenceWriter{writer}, evidence);
        writer.end_object();
    }
    writer.end_array();
    writer.member("spec_ref", entry.spec_ref);
    writer.end_object();
}

std::string serialize_drift_entries(const std::vector<DriftEntry>& entries) {
    util::json::Writer writer;
    write_entries(writer, entries);
    return writer.take();
}

std::string serialize_drift_diagnostics(const std::vector<DriftDiagnostic>& diagnostics) {
    util::json::Writer writer;
    write_diagnostics(writer, diagnostics);
    return writer.take();
}

std::string serialize_coverage_summary(const CoverageSummary& coverage) {
    util::json::Writer writer;
    write_coverage(writer, coverage);
    return writer.take();
}

// Needs an object open in `writer`, as it begins with a key; the same goes for the other _field
// functions.
void serialize_drift_entries_field(util::json::Writer& writer, const std::vector<DriftEntry>& entries) {
    writer.key("entries");
    write_entries(writer, entries);
}

void serialize_drift_diagnostics_field(util::json::Writer& writer, const std::vector<DriftDiagnostic>& diagnostics) {
    writer.key("diagnostics");
    write_diagnostics(writer, diagnostics);
}

void serialize_coverage_field(util::json::Writer& writer, const CoverageSummary& coverage) {
    writer.key("coverage");
    write_coverage(writer, coverage);
}

void serialize_detectors_skipped_field(util::json::Writer& writer, const std::vector<DetectorSkip>& skipped) {
    writer.key("detectors_skipped").begin_array();
    for (const auto& skip : skipped) writer.begin_object().member("name", skip.name).member("reason", skip.reason).end_object();
    writer.end_array();
}

void serialize_drift_report(util::json::Writer& writer, const DriftReport& report) {
    writer.begin_object().member("project_id", report.project_id).member("generated_at", report.generated_at);
    serialize_drift_entries_field(writer, report.entries);
    writer.member("id", report.id);
    serialize_drift_diagnostics_field(writer, report.diagnostics);
    serialize_coverage_field(writer, report.coverage);
    // The test is for presence, not for truth, so an `acknowledged` that holds false is still
    // written. A report with neither value ends after `coverage`.
    if (report.trigger_kind) writer.member("trigger_kind", *report.trigger_kind);
    if (report.acknowledged) writer.member("acknowledged", *report.acknowledged);
    writer.end_object();
}

std::string serialize_drift_report(const DriftReport& report) {
    util::json::Writer writer;
    serialize_drift_report(writer, report);
    return writer.take();
}

std::string serialize_drift_reports(const std::vector<DriftReport>& reports) {
    util::json::Writer writer;
    writer.begin_array();
    // The reports go through one writer, which places the commas between them, rather than being
    // joined as finished texts.
    for (const auto& report : reports) serialize_drift_report(writer, report);
    writer.end_array();
    return writer.take();
}

}  // namespace kestrune::services::drift
