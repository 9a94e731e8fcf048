// The receipt computation: from the gathered inputs of one ticket to the content of its receipt
// (files sorted into explanation classes, facts, drift findings, source counts, the judge's
// proposal and the content hash). Reads the repository only through the snapshot it opens and
// nothing else; takes no lock, writes nothing, never fails: repository trouble shows as
// `repo_unavailable` and as missing repository-based facts. Deterministic for the same inputs and
// repository state. Runs on the caller's thread (the snapshot's libgit2 handle lives and dies here).
#pragma once

#include <string>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

inline constexpr std::string_view kDeterministicJudgeName = "deterministic-v1";

// Proposes from the counts and list lengths of the body alone: unattributed when nothing at all was
// recorded and no claims came; review when the repository was unavailable, a file is unexplained,
// nothing is explained by the four classes, a file is only attested, or any fact or finding stands;
// clean otherwise. `declared`, `truncated` and `late` play no part.
class DeterministicJudge final : public ReceiptJudge {
public:
    std::string judge_name() const override { return std::string(kDeterministicJudgeName); }
    ReceiptProposal propose(const ReceiptBody& body) const override;
};

ComputedReceipt compute_receipt(const ReceiptInputs& inputs, const ReceiptJudge& judge);

}  // namespace kestrune::services::receipt
