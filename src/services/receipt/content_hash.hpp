// The content hash of a computed receipt: SHA-256 over one canonical JSON text of what the receipt
// says about the ticket (task, judge and proposal, classified files, flagging facts, drift
// findings, some source counts, the claims text, work intents, commits, this ticket's paths and,
// when there are any, the hook calls of its sessions the intake refused).
//
// Left out on purpose, so that a rebuild finding only more of them adds no receipt version: the
// touch and change-event counts, the `late` flag, facts that explain a file, and the facts the
// computation appends after the proposal. Object members are written in byte order of their keys
// at every level; arrays keep their order.
#pragma once

#include <string>
#include <string_view>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

// The canonical text that is hashed (exposed for tests and for diagnosing a changed hash).
std::string receipt_content_text(const ReceiptInputs& inputs, const ReceiptBody& body, ReceiptProposal proposal,
                                 std::string_view judge_name);

// 64 lower-case hexadecimal characters.
std::string receipt_content_hash(const ReceiptInputs& inputs, const ReceiptBody& body, ReceiptProposal proposal,
                                 std::string_view judge_name);

}  // namespace kestrune::services::receipt
