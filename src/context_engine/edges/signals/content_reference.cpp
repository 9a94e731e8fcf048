#include "context_engine/edges/signals/content_reference.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "context_engine/edges/signals/term_matcher.hpp"
#include "db/queries/taxonomy.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::context_engine::edges::signals {

namespace {

using NodeId = const std::string*;  // points at an id of the context's nodes

// Terms in the order first added, each with the nodes it names (each node once).
struct TermIndex {
    std::vector<std::string> terms;
    std::vector<std::vector<NodeId>> nodes;
    std::unordered_map<std::string, std::size_t> position;

    std::vector<NodeId>& nodes_of(const std::string& term) {
        auto [at, added] = position.try_emplace(term, terms.size());
        if (added) {
            terms.push_back(term);
            nodes.emplace_back();
        }
        return nodes[at->second];
    }
};

// Every term of both indexes, once, as the matcher's ids, with the number of distinct nodes it
// names across both (its "targets").
struct TermTable {
    std::vector<std::string_view> texts;
    std::vector<std::int64_t> targets;
    std::vector<std::size_t> direct_ids;   // by position in the direct index
    std::vector<std::size_t> synonym_ids;  // by position in the synonym index
};

TermTable table_of(const TermIndex& direct, const TermIndex& synonyms) {
    TermTable table;
    std::unordered_map<std::string_view, std::size_t> id_of;
    std::vector<std::unordered_set<NodeId>> named;
    const auto add = [&](const TermIndex& index, std::vector<std::size_t>& ids) {
        for (std::size_t i = 0; i < index.terms.size(); ++i) {
            auto [at, added] = id_of.try_emplace(index.terms[i], table.texts.size());
            if (added) {
                table.texts.push_back(index.terms[i]);
                named.emplace_back();
            }
            named[at->second].insert(index.nodes[i].begin(), index.nodes[i].end());
            ids.push_back(at->second);
        }
    };
    add(direct, table.direct_ids);
    add(synonyms, table.synonym_ids);
    for (const auto& nodes : named) table.targets.push_back(std::max<std::int64_t>(1, static_cast<std::int64_t>(nodes.size())));
    return table;
}

struct DampedTerm {
    std::size_t term;  // a matcher id
    std::int64_t targets;
    double weight;
};

struct Excerpt {
    std::int64_t line = 0;  // 1-based
    std::string text;
};

struct MentionTally {
    NodeId target = nullptr;
    std::vector<const Excerpt*> sample_excerpts;  // owned by the source's `SourceText`
    std::vector<std::size_t> matched_terms;  // matcher ids, in order of first match
    std::vector<DampedTerm> damped;          // one per matched term
    std::int64_t direct_hits = 0;
    std::int64_t synonym_hits = 0;
    double weighted = 0.0;
};

// The content of one source node: as stored and lower-cased, with where their lines start
// (computed once, when the first excerpt is wanted).
class SourceText {
public:
    SourceText(const std::string& content, std::string lowered) : content_(content), lowered_(std::move(lowered)) {}

    const std::string& lowered() const { return lowered_; }

    // The stored line holding the lower-cased text's byte `at`, cut to its first characters; one
    // per term, shared by the term's targets. Lower-casing can change byte lengths but never adds
    // or removes a line feed, so the line is found by its number: the line feeds before `at` in the
    // lower-cased text.
    const Excerpt* excerpt_at(std::size_t at) {
        if (!lines_indexed_) {
            index_line_feeds(lowered_, lowered_feeds_);
            index_line_feeds(content_, content_feeds_);
            lines_indexed_ = true;
        }
        const auto line = static_cast<std::size_t>(
            std::lower_bound(lowered_feeds_.begin(), lowered_feeds_.end(), at) - lowered_feeds_.begin());
        // Equal counts of line feeds make this the line itself; the bound only keeps the read
        // inside the content should they ever differ.
        const std::size_t stored_line = std::min(line, content_feeds_.size());
        const std::size_t begin = stored_line == 0 ? 0 : content_feeds_[stored_line - 1] + 1;
        const std::size_t end = stored_line < content_feeds_.size() ? content_feeds_[stored_line] : content_.size();
        const std::string_view whole(content_.data() + begin, end - begin);
        std::size_t cut = 0;
        for (std::size_t chars = 0; chars < kExcerptChars && cut < whole.size(); ++chars) {
            cut += util::text::char_at(whole, cut).length;
        }
        return &excerpts_.emplace_back(Excerpt{static_cast<std::int64_t>(line) + 1, util::text::to_utf8_lossy(whole.substr(0, cut))});
    }

private:
    static void index_line_feeds(std::string_view text, std::vector<std::size_t>& feeds) {
        for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) feeds.push_back(at);
    }

    const std::string& content_;
    std::string lowered_;
    bool lines_indexed_ = false;
    std::vector<std::size_t> lowered_feeds_;
    std::vector<std::size_t> content_feeds_;
    std::deque<Excerpt> excerpts_;  // a deque: the tallies hold their addresses
};

// The tallies of one source node, by target in order of first mention.
class SourceTallies {
public:
    MentionTally& of(NodeId target) {
        auto [at, added] = position_.try_emplace(target, tallies_.size());
        if (added) {
            tallies_.emplace_back();
            tallies_.back().target = target;
        }
        return tallies_[at->second];
    }
    std::vector<MentionTally>& all() { return tallies_; }
    // Emptied for the next source; the storage stays, as every source needs about as much.
    void clear() {
        tallies_.clear();
        position_.clear();
    }

private:
    std::vector<MentionTally> tallies_;
    std::unordered_map<NodeId, std::size_t> position_;
};

// One index's terms against one source's counts.
void tally_term_mentions(const TermIndex& index, const std::vector<std::size_t>& ids, const TermTable& table,
                         const TermCounts& counts, SourceText& text, NodeId source, bool direct,
                         SourceTallies& tallies) {
    for (std::size_t i = 0; i < index.terms.size(); ++i) {
        const std::size_t term = ids[i];
        const std::size_t hits = counts.hits(term);
        if (hits == 0) continue;
        const std::int64_t targets = table.targets[term];
        const double weight = 1.0 / (1.0 + std::log2(static_cast<double>(targets)));
        const double contribution = static_cast<double>(std::min(hits, kMaxCountedMentions)) *
                                    (direct ? 1.0 : kSynonymFactor) * weight;
        const Excerpt* excerpt = nullptr;  // the same for every target of the term
        for (const NodeId target : index.nodes[i]) {
            if (*target == *source) continue;
            MentionTally& tally = tallies.of(target);
            (direct ? tally.direct_hits : tally.synonym_hits) += static_cast<std::int64_t>(hits);
            tally.weighted += contribution;
            if (std::find(tally.matched_terms.begin(), tally.matched_terms.end(), term) == tally.matched_terms.end()) {
                tally.matched_terms.push_back(term);
                tally.damped.push_back({term, targets, weight});
            }
            if (tally.sample_excerpts.size() < kMentionExcerpts) {
                if (excerpt == nullptr) excerpt = text.excerpt_at(counts.first_at(term));
                tally.sample_excerpts.push_back(excerpt);
            }
        }
    }
}

// The evidence is built member by member: a candidate is made for every mentioned target, and
// nested initializer lists would copy each value once more.
EdgeCandidate candidate_of(MentionTally& tally, NodeId source, const TermTable& table, std::string_view signal) {
    std::stable_sort(tally.damped.begin(), tally.damped.end(),
                     [](const DampedTerm& a, const DampedTerm& b) { return a.targets > b.targets; });
    EdgeCandidate candidate{*source, *tally.target, nlohmann::json::object(), signal, 0.0, EdgeRelationship::DependsOn};
    nlohmann::json& evidence = candidate.evidence;
    evidence["mention_count"] = static_cast<std::int64_t>(std::llround(tally.weighted));
    evidence["direct_mentions"] = tally.direct_hits;
    nlohmann::json& matched = evidence["matched_terms"] = nlohmann::json::array();
    for (const std::size_t term : tally.matched_terms) matched.push_back(table.texts[term]);
    nlohmann::json& damped = evidence["damped_terms"] = nlohmann::json::array();
    for (std::size_t i = 0; i < tally.damped.size() && i < kDampedTermsShown; ++i) {
        const DampedTerm& term = tally.damped[i];
        nlohmann::json& shown = damped.emplace_back(nlohmann::json::object());
        shown["term"] = table.texts[term.term];
        shown["targets"] = term.targets;
        shown["weight"] = term.weight;
    }
    nlohmann::json& excerpts = evidence["sample_excerpts"] = nlohmann::json::array();
    for (const Excerpt* excerpt : tally.sample_excerpts) {
        nlohmann::json& shown = excerpts.emplace_back(nlohmann::json::object());
        shown["line"] = excerpt->line;
        shown["excerpt"] = excerpt->text;
    }
    candidate.score = std::min(0.25 * std::log2(1.0 + tally.weighted), 1.0);
    return candidate;
}

}  // namespace

void push_unique_term(std::vector<std::string>& terms, std::string_view text) {
    std::string term = util::to_lower_unicode(util::text::trim_unicode(text));
    if (term.empty() || std::find(terms.begin(), terms.end(), term) != terms.end()) return;
    terms.push_back(std::move(term));
}

SignalOutput ContentReferenceSignal::evaluate(db::Connection& connection, const std::string& project_id,
                                              const DeriveContext& context) const {
    SignalOutput out;
    TermIndex direct;
    TermIndex synonyms;
    // Look-ups by lower-cased field: nodes often share a scope name, and the answer is the same.
    std::unordered_map<std::string, Result<std::vector<std::string>>> looked_up;
    std::vector<std::string> own_terms;
    for (const auto& node : context.nodes) {
        own_terms.clear();
        push_unique_term(own_terms, node.name);
        push_unique_term(own_terms, node.scope_name);
        for (const auto& term : own_terms) direct.nodes_of(term).push_back(&node.id);
        for (const std::string* field : {&node.name, &node.scope_name}) {
            if (field->empty()) continue;
            const std::string lowered = util::to_lower_unicode(*field);
            auto found = looked_up.find(lowered);
            if (found == looked_up.end()) {
                found = looked_up.emplace(lowered, db::queries::synonyms_of(connection, lowered, project_id)).first;
            }
            if (!found->second) {
                out.warnings.push_back("content_reference taxonomy expand failed for '" + *field +
                                       "': " + found->second.error().to_string());
                continue;
            }
            for (const auto& synonym : *found->second) {
                const std::string term = util::to_lower_unicode(util::text::trim_unicode(synonym));
                if (term.empty() || std::find(own_terms.begin(), own_terms.end(), term) != own_terms.end()) continue;
                auto& named = synonyms.nodes_of(term);
                // This node's additions come one after another, so it can only be the last one.
                if (named.empty() || named.back() != &node.id) named.push_back(&node.id);
            }
        }
    }
    const TermTable table = table_of(direct, synonyms);
    if (table.texts.empty()) return out;
    const TermMatcher matcher(table.texts);

    TermCounts counts;
    SourceTallies tallies;
    for (const auto& node : context.nodes) {
        if (node.content.empty()) continue;
        SourceText text(node.content, util::to_lower_unicode(node.content));
        matcher.count(text.lowered(), counts);
        tallies.clear();
        tally_term_mentions(direct, table.direct_ids, table, counts, text, &node.id, true, tallies);
        tally_term_mentions(synonyms, table.synonym_ids, table, counts, text, &node.id, false, tallies);
        for (auto& tally : tallies.all()) {
            if (tally.direct_hits == 0 && tally.synonym_hits == 0) continue;
            out.candidates.push_back(candidate_of(tally, &node.id, table, name()));
        }
    }
    return out;
}

}  // namespace kestrune::context_engine::edges::signals
