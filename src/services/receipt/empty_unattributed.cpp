/*
 * Looks for any sign of evidence in a receipt's parsed sources and stops at the first one found,
 * so a single positive count is enough to make the answer false.
 */
#include "services/receipt/empty_unattributed.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace kestrune::services::receipt {

namespace {

constexpr std::array<const char*, 4> kEvidenceCounts{"sessions", "touches", "change_events", "commits"};

bool holds_positive_integer(const nlohmann::json& sources, const char* key) {
    const auto found = sources.find(key);
    if (found == sources.end()) return false;
    // The JSON library stores a parsed non-negative number as unsigned, so the signed test below
    // mostly meets negative ones. A float such as 2.0 or a string "2" is neither and counts as no
    // evidence.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>() > 0;
    if (found->is_number_integer()) return found->get<std::int64_t>() > 0;
    return false;
}

}  // namespace

bool is_empty_unattributed(const TicketReceipt& receipt) {
    if (receipt.proposal != "unattributed") return false;
    const auto sources = nlohmann::json::parse(receipt.sources_json, nullptr, /*allow_exceptions=*/false);
    if (sources.is_discarded()) return false;
    if (!sources.is_object()) return true;
    for (const char* key : kEvidenceCounts) {
        if (holds_positive_integer(sources, key)) return false;
    }
    const auto claims = sources.find("claims");
    return !(claims != sources.end() && claims->is_boolean() && claims->get<bool>());
}

}  // namespace kestrune::services::receipt
