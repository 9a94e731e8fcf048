/*
 * Turns a free text into a short list of context nodes. The text is cut into tokens, the tokens
 * and their synonyms become one full-text query, and each active node with a hit or an active task
 * gets a weighted score. Those nodes then pass part of their score over outgoing edges, and the
 * direct and passed scores meet in one candidate collection that is sorted and cut at the end. The
 * lookup tables hold views and pointers into the node and edge lists, so those lists must stay
 * unchanged until the ranking is done.
 */
#include "services/context/context_ranking.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <utility>

#include "db/queries/context_nodes.hpp"
#include "db/queries/ranking_edges.hpp"
#include "db/queries/spec_search.hpp"
#include "db/queries/sync_domain.hpp"
#include "db/queries/taxonomy.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::services::context {

namespace {

using db::queries::ContextNode;

// The declared size has to follow the list: an extra word does not compile, and a missing one
// leaves an empty view that ends up in the set. Entries must be lower case, because they are
// compared with lower-cased text.
constexpr std::array<std::string_view, 121> kStopWords{
    "a",       "an",      "the",    "is",     "are",    "was",     "were",  "be",     "been",  "being",
    "have",    "has",     "had",    "do",     "does",   "did",     "will",  "would",  "could", "should",
    "may",     "might",   "shall",  "can",    "need",   "dare",    "ought", "used",   "to",    "of",
    "in",      "for",     "on",     "with",   "at",     "by",      "from",  "as",     "into",  "through",
    "during",  "before",  "after",  "above",  "below",  "between", "out",   "off",    "over",  "under",
    "again",   "further", "then",   "once",   "here",   "there",   "when",  "where",  "why",   "how",
    "all",     "both",    "each",   "few",    "more",   "most",    "other", "some",   "such",  "no",
    "nor",     "not",     "only",   "own",    "same",   "so",      "than",  "too",    "very",  "just",
    "because", "but",     "and",    "or",     "if",     "while",   "about", "up",     "down",  "i",
    "me",      "my",      "we",     "our",    "you",    "your",    "he",    "him",    "she",   "her",
    "it",      "its",     "they",   "them",   "their",  "what",    "which", "who",    "this",  "that",
    "these",   "those",   "am",     "let",    "lets",   "want",    "work",  "working", "thing", "things",
    "something",
};

// Counted in UTF-8 bytes, not characters: "go" is dropped, while a single character that takes
// three bytes is kept.
constexpr std::size_t kMinTokenBytes = 3;
// At a recency of 1 the largest direct score is 0.1 + 0.6 + 0.25 + 0.05 = 1.0, the last part being
// the feature bonus. Changing one weight shifts its balance with the others and with the neighbour
// floor.
constexpr double kRecencyWeight = 0.1;
constexpr double kTextWeight = 0.6;
constexpr double kActiveTaskCredit = 0.25;
constexpr double kRecencyDays = 30.0;
// A neighbour keeps a place only above this score.
constexpr double kNeighbourFloor = 0.05;

// Space and control characters are left to the white space test. Punctuation outside ASCII does
// not count, so a long dash between two words keeps them in one token.
bool is_ascii_punctuation(char32_t c) {
    return c > 0x20 && c < 0x7F && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
}

// Small enough to decide only between close scores: the 0.05 of a feature equals what 15 days of
// age cost in recency. An unknown level gets nothing rather than an error.
double scope_bonus(std::string_view scope_level) {
    if (scope_level == "feature") return 0.05;
    if (scope_level == "domain") return 0.03;
    if (scope_level == "project") return 0.015;
    return 0.0;
}

bool is_active_task_status(std::string_view status) { return status == "in_progress" || status == "pending"; }

// A missing task or a failed read gives no credit: the ranking goes on without it.
bool has_active_task(db::Connection& held, const ContextNode& node) {
    if (!node.task_id) return false;
    auto status = db::queries::read_task_status(held, *node.task_id);
    // Three things must hold in turn: the read succeeded, the task exists, and its status is an
    // active one.
    return status && *status && is_active_task_status((*status)->status);
}

// Falls linearly from 1 at age zero to 0 at 30 days and stays there: 15 days give 0.5, and 90 days
// are capped to 30 and give 0.
double recency(const ContextNode& node, std::chrono::system_clock::time_point now) {
    const double age = std::min<double>(parse_utc_timestamp(node.updated_at, now), kRecencyDays);
    return std::max(0.0, 1.0 - age / kRecencyDays);
}

// Node id to its text score in [0, 1], relative to the best hit.
Result<std::unordered_map<std::string, double>> text_scores(db::Connection& held, const std::string& project_id,
                                                            const std::vector<std::string>& tokens) {
    // The set removes repeated tokens and synonyms shared by several tokens, and its sorted order
    // makes the query the same for the same words in any order.
    std::set<std::string> terms;
    for (const std::string& token : tokens) {
        terms.insert(token);
        auto synonyms = db::queries::synonyms_of(held, token, project_id);
        if (!synonyms) return fail(synonyms.error());
        for (const std::string& synonym : *synonyms) terms.insert(util::to_lower_unicode(synonym));
    }
    std::string joined;
    for (const std::string& term : terms) {
        if (!joined.empty()) joined += ' ';
        joined += term;
    }
    std::unordered_map<std::string, double> scores;
    const std::string match = db::queries::build_fts_query(joined);
    // An empty query is not an error: no node gets a text score, but nodes with an active task can
    // still be ranked.
    if (match.empty()) return scores;
    auto hits = db::queries::search_context_nodes_fts(held, project_id, match);
    if (!hits) return fail(hits.error());
    // The first hit serves as the reference, so hits of 8 and 4 become 1.0 and 0.5. With no hits,
    // or a first score of zero or less, the divisor is 1.0, which avoids dividing by zero.
    const double reference = !hits->empty() && hits->front().second > 0 ? hits->front().second : 1.0;
    for (const auto& [id, score] : *hits) scores[id] = std::clamp(score / reference, 0.0, 1.0);
    return scores;
}

}  // namespace

const std::unordered_set<std::string_view>& stop_words() {
    // Built once, on first use. The views point at string literals, so they stay valid for the
    // life of the program.
    static const std::unordered_set<std::string_view> words(kStopWords.begin(), kStopWords.end());
    return words;
}

std::vector<std::string> tokenize_without_stop_words(std::string_view text) {
    const std::string lowered = util::to_lower_unicode(text);
    const std::string_view view = lowered;
    std::vector<std::string> tokens;
    // Neighbouring separators and a separator at either end produce empty pieces; the length test
    // drops them, so the loop needs no special case. "Fix the API-key cache" gives fix, api, key,
    // cache.
    const auto keep = [&](std::size_t begin, std::size_t end) {
        const std::string_view piece = view.substr(begin, end - begin);
        if (piece.size() >= kMinTokenBytes && !stop_words().contains(piece)) tokens.emplace_back(piece);
    };
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < view.size()) {
        const util::text::Decoded decoded = util::text::decode_at(view, pos);
        // Bytes that do not decode never cut; they stay inside the piece around them.
        const bool cuts = decoded.valid && (util::text::is_unicode_space(decoded.value) ||
                                            is_ascii_punctuation(decoded.value));
        if (cuts) {
            keep(start, pos);
            start = pos + decoded.length;
        }
        pos += decoded.length;
    }
    // The last piece has no separator after it, so the loop has not handed it over yet.
    keep(start, view.size());
    return tokens;
}

Result<std::vector<RankedNode>> rank_related_nodes(db::Connection& held, const std::string& project_id,
                                                   std::string_view text, std::size_t limit,
                                                   std::chrono::system_clock::time_point now) {
    const std::vector<std::string> tokens = tokenize_without_stop_words(text);
    if (tokens.empty()) return std::vector<RankedNode>{};
    auto scores = text_scores(held, project_id, tokens);
    if (!scores) return fail(scores.error());
    auto listed = db::queries::list_project_context_nodes(held, project_id);
    if (!listed) return fail(listed.error());

    // Edge targets are looked up among the project's own active nodes: an agent never sees a
    // node of another project through an edge.
    std::unordered_map<std::string_view, const ContextNode*> active;
    for (const ContextNode& node : *listed) {
        if (node.active) active.emplace(node.id, &node);
    }

    // The directly scored nodes with their scores: only these pass a score on.
    std::vector<std::pair<const ContextNode*, double>> scored;
    RelatedCandidates candidates;
    for (const ContextNode& node : *listed) {
        if (!node.active) continue;
        const auto hit = scores->find(node.id);
        const bool task_active = has_active_task(held, node);
        // Recency and scope level only refine a score; alone they do not qualify a node. A node
        // skipped here can still enter as the neighbour of a scored one.
        if (hit == scores->end() && !task_active) continue;
        // For example, a feature node 15 days old with a text score of 0.5 and an active task gets
        // 0.05 + 0.30 + 0.25 + 0.05 = 0.65.
        const double score = kRecencyWeight * recency(node, now) +
                             (hit == scores->end() ? 0.0 : kTextWeight * hit->second) +
                             (task_active ? kActiveTaskCredit : 0.0) + scope_bonus(node.scope_level);
        keep_best_candidate(candidates, scored_candidate(node, score));
        scored.emplace_back(&node, score);
    }
    if (scored.empty()) return std::vector<RankedNode>{};

    // One read of the project's passing edges, grouped by source, rather than one per scored node.
    auto edges = db::queries::list_project_ranking_edges(held, project_id);
    if (!edges) return fail(edges.error());
    std::unordered_map<std::string_view, std::vector<const db::queries::RankingEdge*>> outbound;
    for (const auto& edge : *edges) outbound[edge.source_node_id].push_back(&edge);
    for (const auto& [node, score] : scored) {
        const auto leaving = outbound.find(node->id);
        if (leaving == outbound.end()) continue;
        for (const db::queries::RankingEdge* edge : leaving->second) {
            const auto target = active.find(edge->target_node_id);
            if (target == active.end()) continue;
            // Half the score, scaled by the edge's confidence; an edge without one counts as fully
            // certain. A source at 0.65 passes 0.325 over such an edge and 0.1625 at confidence
            // 0.5. Edges are followed from source to target only.
            const double passed = score / 2.0 * edge->confidence.value_or(1.0);
            if (passed > kNeighbourFloor) keep_best_candidate(candidates, scored_candidate(*target->second, passed));
        }
    }

    std::vector<RankedNode> ranked;
    ranked.reserve(candidates.size());
    for (auto& [id, candidate] : candidates) ranked.push_back(std::move(candidate));
    // The stable sort keeps the candidates' own order among equal scores, and the order by id
    // comes from there.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedNode& a, const RankedNode& b) { return a.score > b.score; });
    // Cut only after neighbours have been merged in, so a strong neighbour can push out a weak
    // direct hit.
    if (ranked.size() > limit) ranked.resize(limit);
    return ranked;
}

}  // namespace kestrune::services::context
