// Ranking of a project's context nodes for an agent's description of its work: full-text hits
// (with the project vocabulary's synonyms), an active task, recency and scope level, and one hop
// over `depends_on` and `related_to` edges to nodes of the same project.
//
// Reads through the caller's connection while it holds the database lock; nothing is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/app_error.hpp"
#include "services/context/related_candidates.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::context {

using RankedNode = RelatedCandidate;

// The 121 lower-case words a ranking text drops.
const std::unordered_set<std::string_view>& stop_words();

// The text lower-cased (full Unicode mappings), cut at Unicode white space and ASCII punctuation
// ('_' and '-' included); pieces of at least 3 bytes that are not stop words, in text order with
// repeats.
std::vector<std::string> tokenize_without_stop_words(std::string_view text);

// At most `limit` nodes, best first (equal scores by id). A text without tokens reads nothing and
// gives none. Fails with the error of the synonym, search, node list or edge read; a task status
// that cannot be read only loses the task credit.
Result<std::vector<RankedNode>> rank_related_nodes(db::Connection& held, const std::string& project_id,
                                                   std::string_view text, std::size_t limit,
                                                   std::chrono::system_clock::time_point now =
                                                       std::chrono::system_clock::now());

}  // namespace kestrune::services::context
