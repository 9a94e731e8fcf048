/*
 * Folds drafts in one pass: a hash table maps each distinct key to its index in the result, and a
 * repeated key either overwrites that entry or is dropped. Lookups use borrowed views, so an owned
 * key is built only on first appearance.
 */
#include "context_engine/topology/node_dedup.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kestrune::context_engine::topology {
namespace {

// A key to look a draft up by without copying its text.
struct KeyView {
    std::string_view kind;
    std::string_view name;
    std::optional<std::string_view> qualifier;
};

KeyView view_of(const NodeKey& key) {
    std::optional<std::string_view> qualifier;
    if (key.qualifier) qualifier = *key.qualifier;
    return {key.kind, key.name, qualifier};
}

KeyView view_of(const NodeDraft& draft) {
    std::optional<std::string_view> qualifier;
    if (draft.qualifier) qualifier = *draft.qualifier;
    return {draft.kind, draft.name, qualifier};
}

// Owned keys and views must hash alike, or a lookup by view would miss a stored key; the owned
// overload therefore goes through `view_of`.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& key) const {
        const std::hash<std::string_view> text;
        std::size_t h = text(key.kind);
        h ^= text(key.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        // Should the sum wrap to 0, the two cases merely collide; equality still separates them.
        const std::size_t q = key.qualifier ? text(*key.qualifier) + 1 : 0;  // absent apart from empty
        h ^= q + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
    std::size_t operator()(const NodeKey& key) const { return (*this)(view_of(key)); }
};

struct KeyEqual {
    using is_transparent = void;
    static bool same(const KeyView& a, const KeyView& b) {
        return a.kind == b.kind && a.name == b.name && a.qualifier == b.qualifier;
    }
    bool operator()(const NodeKey& a, const NodeKey& b) const { return a == b; }
    bool operator()(const KeyView& a, const NodeKey& b) const { return same(a, view_of(b)); }
    bool operator()(const NodeKey& a, const KeyView& b) const { return same(view_of(a), b); }
};

}  // namespace

std::vector<NodeDraft> dedupe_node_drafts(std::vector<NodeDraft> drafts,
                                          const std::function<bool(const NodeDraft& later, const NodeDraft& kept)>& replaces) {
    std::vector<NodeDraft> kept;
    // The table owns one copy of each distinct key, so the drafts themselves can move.
    std::unordered_map<NodeKey, std::size_t, KeyHash, KeyEqual> position;
    for (NodeDraft& draft : drafts) {
        const auto found = position.find(view_of(draft));
        if (found == position.end()) {
            // Must come before the move: the key is read from the draft, and the current size is
            // the index it will take.
            position.emplace(node_key(draft), kept.size());
            kept.push_back(std::move(draft));
        } else if (replaces(draft, kept[found->second])) {
            // Overwriting in place keeps the indexes valid: A, B, A2 with A2 sharing A's key and
            // replacing it gives A2, B.
            kept[found->second] = std::move(draft);
        }
    }
    return kept;
}

}  // namespace kestrune::context_engine::topology
