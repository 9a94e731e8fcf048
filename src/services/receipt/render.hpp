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

namespace kestrune::services::receipt {

// The seven texts of a report certificate, as an agent files them too.
struct ReceiptCertificate {
    std::string definitions;
    std::string premises;
    std::string analysis;
    std::optional<std::string> edge_cases;  // always set by the renderer
    std::string counterexample;
    std::string formal_conclusion;
    std::string answer;  // YES, PARTIAL or NO
    bool operator==(const ReceiptCertificate&) const = default;
};

// `body.sources` should already carry the stored `late` flag; `built_at` closes the window.
ReceiptCertificate render_receipt_certificate(const ReceiptInputs& inputs, const ReceiptBody& body,
                                              ReceiptProposal proposal, std::string_view built_at);

// "<label>:" and its bullets, or "<label>: none".
std::vector<std::string> labelled_list_lines(std::string_view label, std::vector<std::string> items);

}  // namespace kestrune::services::receipt
