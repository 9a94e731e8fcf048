#include "services/receipt/receipt_json.hpp"

#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {

namespace {

void write_string_array(util::json::Writer& writer, const std::vector<std::string>& items) {
    writer.begin_array();
    for (const auto& item : items) writer.value(item);
    writer.end_array();
}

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

std::string_view proposal_text(ReceiptProposal proposal) {
    switch (proposal) {
        case ReceiptProposal::Clean: return "clean";
        case ReceiptProposal::Review: return "review";
        case ReceiptProposal::Unattributed: return "unattributed";
    }
    return "review";
}

std::string_view trigger_text(ReceiptTrigger trigger) {
    switch (trigger) {
        case ReceiptTrigger::Review: return "review";
        case ReceiptTrigger::Done: return "done";
        case ReceiptTrigger::Manual:
        case ReceiptTrigger::Late: return "manual";
    }
    return "manual";
}

std::string serialize_path_list(const std::vector<std::string>& paths) {
    util::json::Writer writer;
    write_string_array(writer, paths);
    return writer.take();
}

std::string serialize_json_value(const nlohmann::json& value) { return util::json::write(value); }

void write_fact(util::json::Writer& writer, const ReceiptFact& fact) {
    writer.begin_object();
    writer.member("fact", fact.fact);
    writer.key("evidence");
    write_string_array(writer, fact.evidence);
    if (fact.at) writer.member("at", *fact.at);
    writer.end_object();
}

std::string serialize_facts(const std::vector<ReceiptFact>& facts) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& fact : facts) write_fact(writer, fact);
    writer.end_array();
    return writer.take();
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

std::string serialize_sources(const ReceiptSources& sources) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("sessions", sources.sessions)
        .member("touches", sources.touches)
        .member("change_events", sources.change_events)
        .member("commits", sources.commits)
        .member("claims", sources.claims);
    if (sources.truncated) writer.member("truncated", true);
    if (sources.repo_unavailable) writer.member("repo_unavailable", true);
    if (sources.late) writer.member("late", true);
    writer.end_object();
    return writer.take();
}

nlohmann::json explained_paths_value(const ReceiptBody& body) {
    nlohmann::json value = nlohmann::json::object();
    value["claimed"] = body.claimed;
    value["directory"] = body.directory;
    value["hubs"] = body.hubs;
    value["test_stem"] = body.test_stem;
    return value;
}

std::string serialize_explained(const ReceiptBody& body) { return serialize_json_value(explained_paths_value(body)); }

nlohmann::json parse_json_or_null(std::string_view text) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(text, options);
    return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

}  // namespace kestrune::services::receipt
