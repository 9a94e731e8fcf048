// The content reference signal: when the content of active node S mentions the name or scope name
// of active node T, or a taxonomy synonym of either, S is proposed to depend on T.
//
// Terms are the trimmed, lower-cased (full Unicode mapping) name and scope name of each node, plus
// their active synonyms from the project's and the global taxonomy. Mentions are whole words of
// the lower-cased content (word characters: ASCII letters, digits, '_'). A term that names
// several nodes weighs 1 / (1 + log2(nodes)), a synonym a quarter of a direct term, a term at most
// 8 mentions; the score is min(0.25 * log2(1 + weighted mentions), 1). A node never mentions
// itself. The connection serves only the taxonomy look-ups; a failing look-up costs that field's
// synonyms and one warning, nothing else.
//
// Cost: one pass over each non-empty content for all terms together (content length plus the
// occurrences found), after one taxonomy look-up per distinct lower-cased name or scope name.
#pragma once

#include <string>
#include <vector>

#include "context_engine/edges/edge_signal.hpp"

namespace kestrune::context_engine::edges::signals {

inline constexpr std::size_t kMaxCountedMentions = 8;  // per term, toward the weighted sum
inline constexpr double kSynonymFactor = 0.25;
inline constexpr std::size_t kMentionExcerpts = 3;       // per target
inline constexpr std::size_t kExcerptChars = 160;
inline constexpr std::size_t kDampedTermsShown = 3;

// Trims `text` (Unicode white space), lower-cases it and appends it unless it is empty or already
// in `terms` (exact comparison).
void push_unique_term(std::vector<std::string>& terms, std::string_view text);

class ContentReferenceSignal final : public EdgeSignal {
public:
    std::string_view name() const override { return "content_reference"; }
    // Candidates by source node in list order; a source's candidates in the order their targets
    // were first matched. Evidence: "mention_count" (weighted mentions rounded half away from
    // zero), "direct_mentions", "matched_terms", "damped_terms" (up to three {"term", "targets",
    // "weight"}, most targets first) and "sample_excerpts" (up to three {"line", "excerpt"}).
    SignalOutput evaluate(db::Connection& connection, const std::string& project_id,
                          const DeriveContext& context) const override;
};

}  // namespace kestrune::context_engine::edges::signals
