// The receipt export document: what a project's export file holds, in the order it is written,
// and its one serialiser. The file is read by auditors' tools byte for byte, so the layout is
// fixed: pretty JSON, two-space indent, no byte-order mark, no trailing newline, doubles in the
// shortest round-trip form (the exact writer of util/json), JSON copied from stored text with its
// object members in byte order.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::services::board {

struct ExportCounts {
    std::uint64_t touched = 0;
    std::uint64_t explained = 0;
    std::uint64_t unexplained = 0;
    std::uint64_t facts = 0;
    std::uint64_t detector_hits = 0;
};

struct ReceiptExportEntry {
    std::string receipt_id;
    std::string ticket_id;
    std::string built_at;
    std::string trigger;
    std::vector<std::string> sources_available;
    ExportCounts counts;
    std::string proposal;
    std::optional<std::string> verdict;
    std::optional<std::string> verdict_carried_from;
    std::optional<std::int64_t> time_to_verdict_seconds;
    bool claims_present = false;
    std::optional<std::string> task_report_id;
    bool no_evidence = false;  // written (as true) only when set
    std::optional<std::string> zerk_verdict;
    std::optional<double> zerk_confidence;
    std::optional<std::string> zerk_alert_state;
    std::optional<std::string> zerk_model;
    std::optional<double> zerk_credits;
    std::optional<double> justify_credits;  // left out when none
    nlohmann::json sections = nlohmann::json::object();
};

struct LabelEvidenceEntry {
    std::string claim_hash;
    std::optional<std::string> receipt_id;
    std::string label;
    nlohmann::json evidence;  // null when the stored text does not parse
    std::optional<std::string> packet_hash;
    nlohmann::json packet;    // null when there is no packet to show
};

struct ExportGate {
    std::uint64_t verdicts_total = 0;
    std::uint64_t threshold = 100;
};

struct ReceiptExportDocument {
    std::string project_id;
    std::string exported_at;
    std::vector<std::string> judge_versions;
    ExportGate gate;
    std::optional<double> zerk_kappa;
    std::uint64_t zerk_kappa_n = 0;
    std::vector<ReceiptExportEntry> receipts;
    // The weekly decision metrics, members in their written order; left out when absent.
    std::optional<nlohmann::ordered_json> ddr;
    std::optional<std::vector<LabelEvidenceEntry>> label_evidence;  // only in the export with packets
};

std::string serialize_export_document(const ReceiptExportDocument& document);

}  // namespace kestrune::services::board
