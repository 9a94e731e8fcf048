// Small pieces of the related-node ranking: one scored candidate per context node (the best
// score wins) and the age in days of a node's `updated_at` for the recency credit.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "db/queries/context_nodes.hpp"

namespace kestrune::services::context {

struct RelatedCandidate {
    std::string id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::string scope_name;
    std::string content;
    double score = 0.0;
    bool operator==(const RelatedCandidate&) const = default;
};

using RelatedCandidates = std::map<std::string, RelatedCandidate>;

RelatedCandidate scored_candidate(const db::queries::ContextNode& node, double score);

// Stores the candidate under its id. An existing entry is replaced only by a strictly greater
// score: an equal score keeps the earlier candidate and a NaN never replaces.
void keep_best_candidate(RelatedCandidates& candidates, RelatedCandidate candidate);

// Value given for a stamp that does not read as a date: no recency credit.
inline constexpr std::uint32_t kUnreadableStampAgeDays = 30;

// Whole days from the stamp's date ("YYYY-MM-DD", anything from the first 'T' ignored, trailing
// 'Z's removed) to the UTC date of `now`; 0 for a date in the future. Month and day are not
// range-checked (day 0 is the last day of the month before). Anything else gives 30.
std::uint32_t parse_utc_timestamp(std::string_view stamp, std::chrono::system_clock::time_point now);

}  // namespace kestrune::services::context
