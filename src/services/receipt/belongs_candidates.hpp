// The tickets a claim's flagged files may belong to instead of their own: siblings, whose newest
// receipt already places some of those files in that ticket, and matches, found by a piece of
// their name. The label route accepts such a ticket as the other ticket of a `not_mine` label.
//
// Reads only, on the caller's main connection under the labelled lock (one hold for the whole
// answer, so both lists come from one view of the database); the first failing read fails all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

inline constexpr std::size_t kSearchTextMaxChars = 100;
inline constexpr std::int64_t kNameMatchRows = 8;
inline constexpr std::size_t kSiblingsShown = 8;

struct BelongsCandidate {
    std::string task_id;
    std::string name;
    std::string status;
    std::vector<std::string> shared_paths;  // siblings only: the shared flagged files, byte order
    bool same_blob = false;  // siblings only: a same-content proposal of one of them waits for this ticket
    bool operator==(const BelongsCandidate&) const = default;
};

struct BelongsCandidates {
    std::vector<BelongsCandidate> siblings;
    std::vector<BelongsCandidate> matches;  // never a sibling
};

// `q` without Unicode white space at either end, cut after its 100th character; "" when absent.
std::string candidate_search_text(const std::optional<std::string>& q);

// Other tickets whose newest receipt places some of `claim_paths` (slashed) in its own ticket:
// most shared paths first, then by name, then newest receipt first; at most 8. Nothing is read for
// an empty set. Unreadable sections of any such receipt fail the whole list.
Result<std::vector<BelongsCandidate>> sibling_candidates(db::Connection& connection, std::string_view project_id,
                                                         std::string_view task_id,
                                                         const std::set<std::string>& claim_paths);

// Up to 8 open tickets of the project (not `task_id`) whose name holds the text; nothing is read
// for an empty text.
Result<std::vector<BelongsCandidate>> matching_tasks(db::Connection& connection, std::string_view project_id,
                                                     std::string_view task_id, std::string_view search_text);

// Both lists for the claim `hash` of the task (no claim of that hash, or none given: no siblings)
// and the search text `q`; none when the task does not exist.
Result<std::optional<BelongsCandidates>> belongs_candidates(db::Connection& connection, std::string_view task_id,
                                                            const std::optional<std::string>& hash,
                                                            const std::optional<std::string>& q);

}  // namespace kestrune::services::receipt
