// The receipt as the receipt routes answer with it: the stored row with its JSON columns parsed
// (text that is not JSON shown as a JSON string, never dropped), and the members the board fills
// in later set to their "not yet" values.
//
// JSON members are held as compact JSON texts, ready to be written as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/zerk_checks.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::receipt {

struct ReceiptVerdictView {
    std::string verdict;
    std::optional<std::string> note;
    std::string created_at;
    std::optional<std::string> carried_from;
};

struct ReceiptView {
    std::string id;
    std::string task_id;
    std::string project_id;
    std::string trigger;                          // "late" for a rebuild on late evidence
    std::optional<std::string> trigger_evidence;  // what that evidence was
    std::string built_at;
    std::string judge;
    std::string content_hash;
    std::string touched;           // JSON
    std::string explained;         // JSON
    std::string unexplained;       // JSON
    std::string agent_attested = "[]";  // JSON
    std::string facts;             // JSON
    std::string detector;          // JSON
    std::optional<std::string> claims;  // JSON; absent when the receipt has no claims text
    std::string sources;           // JSON
    std::string sections;          // JSON
    std::string proposal;
    std::optional<std::string> task_report_id;
    std::optional<ReceiptVerdictView> verdict;
    std::optional<std::string> dismissed_at;
    std::optional<std::string> zerk;  // JSON of the judgement check view, when there is one
    std::string alert_state = "not_checked";
    std::optional<std::string> not_checked_reason;
    std::optional<std::string> quiet_reason;
    bool awaiting = false;
};

// The judgement check as the receipt routes show it. JSON members are compact JSON texts.
struct ZerkCheckView {
    std::optional<std::string> verdict;
    std::optional<double> confidence;
    std::optional<double> p_on_plan;
    std::optional<double> p_off_plan;
    std::optional<double> p_fix_spec;
    std::optional<std::string> files;     // JSON
    std::optional<std::string> criteria;  // JSON
    std::string criteria_text = "{}";     // JSON object, criterion id -> text, in key order
    std::vector<std::string> criteria_assessable;
    std::optional<std::string> model;
    std::optional<std::int64_t> input_tokens;
    std::optional<double> credits;
    std::optional<std::int64_t> diffs_sent;
    std::int64_t files_withheld = 0;
    std::optional<std::string> error;
    std::optional<std::string> outcome;  // absent until checked
    std::optional<std::string> checked_at;
};

// Which criteria the judge could assess: those whose text names a diffed path (full path, file
// name or stem). Unreadable criteria or diffed paths count as none.
ZerkCheckView criteria_assessments(db::queries::ZerkCheck check);
void write_zerk_check_view(util::json::Writer& writer, const ZerkCheckView& view);
std::string serialize_zerk_check_view(const ZerkCheckView& view);

// `agent_attested_json`: the row's attested-paths column when the caller read it; the view shows
// its strings, or [] without it (or when it is not a JSON array).
ReceiptView receipt_view(TicketReceipt receipt, const std::optional<std::string>& agent_attested_json = std::nullopt);

// Every member in the view's order; an absent optional is written as null.
void write_receipt_view(util::json::Writer& writer, const ReceiptView& view);

}  // namespace kestrune::services::receipt
