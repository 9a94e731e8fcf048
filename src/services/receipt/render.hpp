// The plain-text form of a receipt, as the seven texts of a report certificate, so that whoever
// reads a ticket's reports sees what its receipt found. Deterministic: the same inputs give the
// same bytes. Every value from agents or the repository passes the character and length rules of
// the receipt texts first, so a report carries no control or bidirectional characters and has a
// bounded size (16,000 characters per text). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/receipt/receipt_types.hpp"
#include "services/task_reports/report_checks.hpp"

namespace kestrune::services::receipt {

// The certificate's seven texts, without the characters a reader cannot see; `edge_cases` is always
// set. `body.sources` should already carry the stored `late` flag; `built_at` closes the window.
task_reports::Certificate render_receipt_certificate(const ReceiptInputs& inputs, const ReceiptBody& body,
                                                     ReceiptProposal proposal, std::string_view built_at);

// The distinct (hash, message) pairs of the change events, in event order: the first event of a
// hash with a message decides.
std::vector<std::pair<std::string, std::string>> distinct_commit_messages(const ReceiptInputs& inputs);

// "<label>:" and its bullets, or "<label>: none".
std::vector<std::string> labelled_list_lines(std::string_view label, std::vector<std::string> items);

}  // namespace kestrune::services::receipt
