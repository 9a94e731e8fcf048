// Arrays of the format-keeping renderer: matching edited items to old items, the twin check, and
// writing the items with the separators the old text used.
#include <algorithm>
#include <optional>

#include "integrations/json_layout_render.hpp"

namespace kestrune::integrations::layout_render {
namespace {

// The old items by fingerprint, built on first need: matching an item that is not at the cursor
// and the twin check both look items up by value instead of scanning the array.
class OldItems {
public:
    OldItems(const OrderedJson::Array& items, const JsonLayout& node, std::string_view text)
        : items_(items), node_(node), text_(text) {}

    // The first old item at or after `cursor` that reads as the same value as `item`.
    std::optional<std::size_t> first_equal_from(const OrderedJson& item, std::size_t cursor) {
        if (cursor >= items_.size()) return std::nullopt;
        if (items_[cursor] == item) return cursor;  // the common case: the item stayed in its place
        build();
        auto bucket = buckets_.find(value_fingerprint(item));
        if (bucket == buckets_.end()) return std::nullopt;
        const std::vector<std::size_t>& positions = bucket->second;
        for (auto it = std::lower_bound(positions.begin(), positions.end(), cursor); it != positions.end(); ++it) {
            if (items_[*it] == item) return *it;
        }
        return std::nullopt;
    }

    // Whether the old item at `position` has a twin (another old item that reads as the same
    // value) written as a different exact value. Decided once per class of equal items.
    bool ambiguous(std::size_t position) {
        build();
        if (verdicts_[position] == Verdict::Unknown) judge_class_of(position);
        return verdicts_[position] == Verdict::Ambiguous;
    }

private:
    enum class Verdict : std::uint8_t { Unknown, Clear, Ambiguous };

    void build() {
        if (built_) return;
        built_ = true;
        verdicts_.assign(items_.size(), Verdict::Unknown);
        hashes_.resize(items_.size());
        buckets_.reserve(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) {
            hashes_[i] = value_fingerprint(items_[i]);
            buckets_[hashes_[i]].push_back(i);
        }
    }

    void judge_class_of(std::size_t position) {
        std::vector<std::size_t> members;
        for (std::size_t other : buckets_[hashes_[position]]) {
            if (other == position || items_[other] == items_[position]) members.push_back(other);
        }
        Verdict verdict = Verdict::Clear;
        if (members.size() >= 2) {
            std::string first;
            exact_value_signature(text_, items_[members[0]], node_.items[members[0]], first);
            for (std::size_t i = 1; i < members.size() && verdict == Verdict::Clear; ++i) {
                std::string signature;
                exact_value_signature(text_, items_[members[i]], node_.items[members[i]], signature);
                if (signature != first) verdict = Verdict::Ambiguous;
            }
        }
        for (std::size_t member : members) verdicts_[member] = verdict;
    }

    const OrderedJson::Array& items_;
    const JsonLayout& node_;
    std::string_view text_;
    bool built_ = false;
    std::vector<std::uint64_t> hashes_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets_;
    std::vector<Verdict> verdicts_;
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

}  // namespace

Step render_array(RenderState& state, const OrderedJson& edited_value, const OrderedJson& old_value,
                  const JsonLayout& node, std::size_t style_offset) {
    const OrderedJson::Array& edited = *edited_value.as_array();
    const OrderedJson::Array& old = *old_value.as_array();
    OldItems old_items(old, node, state.text);

    std::vector<ItemPlace> places;
    const auto stated = state.stated.find(&edited_value);
    if (stated != state.stated.end()) {
        ++state.stated_used;
        places = *stated->second;
        if (!places_fit(places, edited.size(), old.size())) return std::unexpected(std::string(kStatedPlacesMisfit));
    } else {
        places = match_in_order(edited, old_items);
        for (ItemPlace& place : places) {
            if (!place || !old_items.ambiguous(*place)) continue;
            // Inside a stated array's item the caller's places already decided what stays; the
            // twin is then written afresh rather than guessed.
            if (state.stated_depth == 0) return std::unexpected(std::string(kAmbiguousTwins));
            place.reset();
        }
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
    if (stated != state.stated.end()) ++state.stated_depth;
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
            if (auto r = render_value(state, edited[i], old[*places[i]], item_node, item_node.start); !r) return r;
        } else {
            render_fresh(state, edited[i], style);
        }
    }
    if (stated != state.stated.end()) --state.stated_depth;
    state.copy(node.items[count - 1].end, node.end);
    return {};
}

}  // namespace kestrune::integrations::layout_render
