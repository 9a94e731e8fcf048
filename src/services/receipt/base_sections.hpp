// The base of a receipt's sections, sorted from the gathered inputs alone: the touched files this
// ticket's own change events name, the agent changes of touched files attributed to another
// ticket or to none, the touched files whose changes carry an unverified provenance, and how many
// came from version control. The sections builder adds labels and grades to it; the content hash
// and the text report read `this_ticket`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

struct BaseSections {
    std::vector<std::string> this_ticket;   // sorted by bytes, unique
    std::vector<ForeignAgentPath> other;    // by path, then ticket id (none first), unique
    std::vector<std::string> unverified;    // class order unverified, human_unknown, legacy; repeats kept
    std::uint64_t vcs_count = 0;            // paths under "vcs" plus those under "upstream"
    bool operator==(const BaseSections&) const = default;
};

BaseSections base_sections(const ReceiptInputs& inputs);

// Only `this_ticket` (what the content hash and the same-content facts need).
std::vector<std::string> this_ticket_paths(const ReceiptInputs& inputs);

// True when `value` is a list holding at least one object whose member `key` is a non-empty list,
// or a string that, trimmed, is neither empty nor "[]": something a drift detector can check.
bool json_array_has_member(const nlohmann::json& value, std::string_view key);

}  // namespace kestrune::services::receipt
