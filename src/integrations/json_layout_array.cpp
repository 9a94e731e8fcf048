// Arrays of the format-keeping renderer: matching edited items to old items, the twin check, and
// writing the items with the separators the old text used.
#include <algorithm>
#include <optional>

#include "integrations/json_layout_render.hpp"

namespace kestrune::integrations::layout_render {
namespace {

// The old items by fingerprint, built on first need: matching an item that is not at the cursor
// and the twin check both look items up by value instead of scanning the array. One sorted list of
// (fingerprint, position) keeps the lookup allocation-free per item.
class OldItems {
public:
    OldItems(const OrderedJson::Array& items, const JsonLayout& node, std::string_view text)
        : items_(items), node_(node), text_(text) {}

    // The first old item at or after `cursor` that reads as the same value as `item`.
    std::optional<std::size_t> first_equal_from(const OrderedJson& item, std::size_t cursor) {
        if (cursor >= items_.size()) return std::nullopt;
        if (items_[cursor] == item) return cursor;  // the common case: the item stayed in its place
        build();
        const auto [begin, end] = same_fingerprint(value_fingerprint(item));
        auto it = std::lower_bound(begin, end, cursor, [](const Hashed& h, std::size_t at) { return h.position < at; });
        for (; it != end; ++it) {
            if (items_[it->position] == item) return it->position;
        }
        return std::nullopt;
    }

    // Whether the old item at `position` has a twin (another old item that reads as the same
    // value) written as a different exact value.
    bool ambiguous(std::size_t position) {
        build();
        return ambiguous_[position];
    }

private:
    struct Hashed {
        std::uint64_t fingerprint;
        std::size_t position;
        friend bool operator<(const Hashed& a, const Hashed& b) {
            return a.fingerprint != b.fingerprint ? a.fingerprint < b.fingerprint : a.position < b.position;
        }
    };
    using Iterator = std::vector<Hashed>::const_iterator;

    // Hashes every old item once and judges the twins right away: items whose fingerprint no other
    // item shares (nearly all) need nothing more.
    void build() {
        if (built_) return;
        built_ = true;
        sorted_.resize(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) sorted_[i] = Hashed{value_fingerprint(items_[i]), i};
        std::sort(sorted_.begin(), sorted_.end());
        ambiguous_.assign(items_.size(), false);
        for (auto begin = sorted_.begin(); begin != sorted_.end();) {
            auto end = std::find_if(begin, sorted_.end(), [&](const Hashed& h) { return h.fingerprint != begin->fingerprint; });
            if (end - begin >= 2) judge_twins(begin, end);
            begin = end;
        }
    }

    // Splits a run of equal fingerprints into classes of equal values; a class whose members are
    // written as different exact values is ambiguous as a whole.
    void judge_twins(Iterator begin, Iterator end) {
        std::vector<std::size_t> pending;
        for (auto it = begin; it != end; ++it) pending.push_back(it->position);
        while (!pending.empty()) {
            const OrderedJson& value = items_[pending.front()];
            std::string first;
            exact_value_signature(text_, value, node_.items[pending.front()], first);
            std::vector<std::size_t> members;
            std::vector<std::size_t> rest;
            bool ambiguous = false;
            for (std::size_t position : pending) {
                if (position != pending.front() && !(items_[position] == value)) {
                    rest.push_back(position);
                    continue;
                }
                members.push_back(position);
                if (ambiguous || position == pending.front()) continue;
                std::string signature;
                exact_value_signature(text_, items_[position], node_.items[position], signature);
                ambiguous = signature != first;
            }
            if (ambiguous) {
                for (std::size_t member : members) ambiguous_[member] = true;
            }
            pending = std::move(rest);
        }
    }

    std::pair<Iterator, Iterator> same_fingerprint(std::uint64_t fingerprint) const {
        auto begin = std::lower_bound(sorted_.begin(), sorted_.end(), fingerprint,
                                      [](const Hashed& h, std::uint64_t f) { return h.fingerprint < f; });
        auto end = std::upper_bound(begin, sorted_.end(), fingerprint,
                                    [](std::uint64_t f, const Hashed& h) { return f < h.fingerprint; });
        return {begin, end};
    }

    const OrderedJson::Array& items_;
    const JsonLayout& node_;
    std::string_view text_;
    bool built_ = false;
    std::vector<Hashed> sorted_;
    std::vector<bool> ambiguous_;
};

bool places_fit(const std::vector<ItemPlace>& places, std::size_t edited_count, std::size_t old_count) {
    if (places.size() != edited_count) return false;
    std::optional<std::size_t> last;
    for (const ItemPlace& place : places) {
        if (!place) continue;
        if (last && *place <= *last) return false;
        last = place;
    }
    return !last || *last < old_count;
}

bool all_in_place(const std::vector<ItemPlace>& places) {
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i] != i) return false;
    }
    return true;
}

// Matches in order with a cursor that only moves forward: an item moved to a later place becomes
// new, and the items an item was moved in front of become new.
std::vector<ItemPlace> match_in_order(const OrderedJson::Array& edited, OldItems& old_items) {
    std::vector<ItemPlace> places(edited.size());
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        places[i] = old_items.first_equal_from(edited[i], cursor);
        if (places[i]) cursor = *places[i] + 1;
    }
    return places;
}

// How much of `old` the changed item `edited` still holds: members (or items) that read the same,
// then whether the two hold the same keys, then the keys they share. Items of different kinds, or
// scalars, hold nothing of each other.
struct Likeness {
    std::size_t equal = 0;
    bool same_keys = false;
    std::size_t shared_keys = 0;
    friend auto operator<=>(const Likeness&, const Likeness&) = default;
};

std::optional<Likeness> likeness(const OrderedJson& edited, const OrderedJson& old) {
    if (const auto* mine = edited.as_object()) {
        const auto* theirs = old.as_object();
        if (!theirs) return std::nullopt;
        Likeness like;
        for (const OrderedJson::Entry& entry : *mine) {
            const auto found = std::find_if(theirs->begin(), theirs->end(),
                                            [&](const OrderedJson::Entry& other) { return other.key == entry.key; });
            if (found == theirs->end()) continue;
            ++like.shared_keys;
            if (found->value == entry.value) ++like.equal;
        }
        like.same_keys = like.shared_keys == mine->size() && mine->size() == theirs->size();
        return like;
    }
    if (const auto* mine = edited.as_array()) {
        const auto* theirs = old.as_array();
        if (!theirs) return std::nullopt;
        Likeness like;
        for (const OrderedJson& item : *mine) {
            if (std::find(theirs->begin(), theirs->end(), item) != theirs->end()) ++like.equal;
        }
        like.same_keys = mine->size() == theirs->size();
        return like;
    }
    return std::nullopt;
}

// A sum of likenesses, to weigh one pairing of a stretch of items against another.
struct Weight {
    std::size_t equal = 0;
    std::size_t same_keys = 0;
    std::size_t shared_keys = 0;
    Weight operator+(const Likeness& like) const {
        return {equal + like.equal, same_keys + (like.same_keys ? 1 : 0), shared_keys + like.shared_keys};
    }
    friend auto operator<=>(const Weight&, const Weight&) = default;
};

// Stretches past this many item pairs are paired one item at a time, each with the old item it holds
// most of, instead of weighing every pairing of the stretch.
constexpr std::size_t kWeighedPairs = 4096;

// An edited object or array that matched no old item, standing between the same kept neighbours
// as an unmatched old item of its kind, is that item changed in place (a value edited inside a
// developer's group): it is written over the old item's text, so what of it stayed keeps the
// layout it had, a group on one line staying on one line. Between two kept neighbours the pairing,
// in order, that holds most of the old items is taken, so that a new item in front of a changed one
// does not take the changed one's text. True at the places paired so.
std::vector<bool> pair_changed_in_place(const OrderedJson::Array& edited, const OrderedJson::Array& old,
                                        std::vector<ItemPlace>& places, OldItems& old_items) {
    std::vector<bool> changed(edited.size(), false);
    const auto like_at = [&](std::size_t i, std::size_t at) -> std::optional<Likeness> {
        if (old_items.ambiguous(at)) return std::nullopt;
        return likeness(edited[i], old[at]);
    };
    const auto pair = [&](std::size_t i, std::size_t at) {
        places[i] = at;
        changed[i] = true;
    };
    std::size_t free_from = 0;
    for (std::size_t i = 0; i < edited.size();) {
        if (places[i]) {
            free_from = *places[i] + 1;
            ++i;
            continue;
        }
        // The stretch of unmatched items from i and the old items between the same neighbours.
        std::size_t stretch_end = i;
        while (stretch_end < edited.size() && !places[stretch_end]) ++stretch_end;
        const std::size_t bound = stretch_end < edited.size() ? *places[stretch_end] : old.size();
        const std::size_t n = stretch_end - i;
        const std::size_t m = bound > free_from ? bound - free_from : 0;
        if (m == 0) {
            i = stretch_end;
            continue;
        }
        if (n * m <= kWeighedPairs) {
            // best[a][b]: the heaviest pairing of edited items i+a.. with old items free_from+b..;
            // a pair is taken over leaving either item unpaired when it weighs as much.
            std::vector<std::vector<Weight>> best(n + 1, std::vector<Weight>(m + 1));
            for (std::size_t a = n; a-- > 0;) {
                for (std::size_t b = m; b-- > 0;) {
                    Weight w = std::max(best[a + 1][b], best[a][b + 1]);
                    if (const auto like = like_at(i + a, free_from + b)) w = std::max(w, best[a + 1][b + 1] + *like);
                    best[a][b] = w;
                }
            }
            for (std::size_t a = 0, b = 0; a < n && b < m;) {
                const auto like = like_at(i + a, free_from + b);
                if (like && best[a][b] == best[a + 1][b + 1] + *like) {
                    pair(i + a, free_from + b);
                    ++a;
                    ++b;
                } else if (best[a][b] == best[a + 1][b]) {
                    ++a;
                } else {
                    ++b;
                }
            }
        } else {
            std::size_t from = free_from;
            for (std::size_t a = i; a < stretch_end; ++a) {
                std::optional<std::size_t> found;
                Likeness found_like;
                for (std::size_t at = from; at < bound; ++at) {
                    const auto like = like_at(a, at);
                    if (like && (!found || found_like < *like)) {
                        found = at;
                        found_like = *like;
                    }
                }
                if (!found) continue;
                pair(a, *found);
                from = *found + 1;
            }
        }
        i = stretch_end;
    }
    return changed;
}

}  // namespace

Step render_array(RenderState& state, const OrderedJson& edited_value, const OrderedJson& old_value,
                  const JsonLayout& node, std::size_t style_offset) {
    const OrderedJson::Array& edited = *edited_value.as_array();
    const OrderedJson::Array& old = *old_value.as_array();
    OldItems old_items(old, node, state.text);

    std::vector<ItemPlace> places;
    std::vector<bool> changed_in_place(edited.size(), false);
    const auto stated = state.stated.find(&edited_value);
    const bool is_stated = stated != state.stated.end();
    if (is_stated) {
        ++state.stated_used;
        places = *stated->second;
        if (!places_fit(places, edited.size(), old.size())) return fail(AppError::internal(std::string(kStatedPlacesMisfit)));
    } else {
        places = match_in_order(edited, old_items);
        // Every item matched in its own place: the array reads as the same value and keeps its
        // text whole, twins and all, unless a stated array inside must still be rendered.
        if (edited.size() == old.size() && !state.holds_stated(edited_value) && all_in_place(places)) {
            state.copy(node.start, node.end);
            return {};
        }
        for (ItemPlace& place : places) {
            if (!place || !old_items.ambiguous(*place)) continue;
            // Inside a stated array's item the caller's places already decided what stays; the
            // twin is then written afresh rather than guessed.
            if (state.stated_depth == 0) return fail(AppError::conflict(std::string(kAmbiguousTwins)));
            place.reset();
        }
        changed_in_place = pair_changed_in_place(edited, old, places, old_items);
    }

    if (edited.empty() && old.empty()) {
        state.copy(node.start, node.end);
        return {};
    }
    const bool any_kept = std::any_of(places.begin(), places.end(), [](const ItemPlace& p) { return p.has_value(); });
    if (edited.empty() || old.empty() || !any_kept) {
        render_fresh(state, edited_value, fresh_style_at(state, style_offset));
        return {};
    }

    const std::size_t count = old.size();
    const std::string_view separator = member_separator(state.text, node.start, node.items[0].start,
                                                        count >= 2 ? node.items[count - 2].end : 0,
                                                        node.items[count - 1].start, count);
    const std::size_t feed = separator.rfind('\n');
    const FreshStyle style = feed != std::string_view::npos
                                 ? FreshStyle::lines(separator.substr(feed + 1))
                                 : FreshStyle::inline_with(separator.empty() ? ":" : ": ", separator);

    state.copy(node.start, node.items[0].start);
    if (is_stated) ++state.stated_depth;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        if (i > 0) {
            const ItemPlace& previous = places[i - 1];
            if (places[i] && *places[i] >= 1) {
                state.copy(node.items[*places[i] - 1].end, node.items[*places[i]].start);
            } else if (!places[i] && previous && *previous + 1 < count) {
                state.copy(node.items[*previous].end, node.items[*previous + 1].start);
            } else {
                state.out += ',';
                state.out += separator;
            }
        }
        if (places[i]) {
            const JsonLayout& item_node = node.items[*places[i]];
            // An item matched by value is known to be unchanged; stated places say nothing of that.
            if (!is_stated && !changed_in_place[i] && !state.holds_stated(edited[i])) {
                state.copy(item_node.start, item_node.end);
            } else if (auto r = render_value(state, edited[i], old[*places[i]], item_node, item_node.start); !r) {
                return r;
            }
        } else {
            render_fresh(state, edited[i], style);
        }
    }
    if (is_stated) --state.stated_depth;
    state.copy(node.items[count - 1].end, node.end);
    return {};
}

}  // namespace kestrune::integrations::layout_render
