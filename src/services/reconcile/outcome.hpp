// What a start-up reconciliation did, as activation announces it to the page (window event
// "changes-reconciled"): {"source":"Seed","batch_id":null,"counts":{"total":0}}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::reconcile {

inline constexpr std::string_view kReconciledEvent = "changes-reconciled";

enum class ReconcileSource {
    Git,         // commits since the stored mark were recorded
    FsSnapshot,  // file differences against the stored snapshot were recorded
    Seed,        // a mark or snapshot was (re-)established; nothing recorded
    Noop,        // nothing to do
};

struct ReconcileOutcome {
    ReconcileSource source = ReconcileSource::Noop;
    std::optional<std::string> batch_id;  // Git and FsSnapshot only
    std::uint32_t total = 0;
};

std::string_view source_name(ReconcileSource source);
std::string outcome_json(const ReconcileOutcome& outcome);

}  // namespace kestrune::services::reconcile
