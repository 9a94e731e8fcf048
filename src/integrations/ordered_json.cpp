/*
 * Compares, hashes, edits and writes JSON values whose objects are lists of entries, so position
 * and repeated keys count in most of this code. Equality and the fingerprint walk a value the same
 * way and must change together: whatever `operator==` calls equal has to feed the hasher the same
 * words. The edit helpers work on the last entry of a key, or on all of them when removing.
 * `same_in_any_member_order` is the looser comparison, and `member_order_sources` builds on it to
 * pair the items of an edited array with the old ones. Both writers share one recursive function
 * that leaves scalars to `append_json_scalar`.
 */
#include "integrations/ordered_json.hpp"

#include <bit>
#include <functional>

#include <fmt/format.h>

#include "util/json/writer.hpp"

namespace kestrune::integrations {
namespace {

// The form is compared before the value, so an unsigned 1 and a float 1.0 differ. Floats use the
// language's `==`: -0.0 equals 0.0, and a NaN does not equal even itself.
bool numbers_equal(const JsonNumber& a, const JsonNumber& b) {
    if (a.form != b.form) return false;
    switch (a.form) {
        case JsonNumber::Form::Unsigned: return a.u == b.u;
        case JsonNumber::Form::Signed: return a.i == b.i;
        case JsonNumber::Form::Float: return a.d == b.d;
    }
    return false;
}

// Order-sensitive mixing of 64-bit words: one multiply per word while feeding, the splitmix64
// finaliser once at the end to spread the bits. Buckets only need a hash consistent with equality;
// equal fingerprints are always confirmed by comparing values.
class Hasher {
public:
    // The state goes into the next product, so feeding the same words in another order gives
    // another result. The rotation brings the well-mixed high bits down to where the next multiply
    // can spread them again.
    void add(std::uint64_t word) { state_ = std::rotl((state_ ^ word) * 0x9e3779b97f4a7c15ULL, 29); }
    void add_text(std::string_view text) {
        // `std::hash` promises equal results only within one run of the program, so a fingerprint
        // must not be stored and compared with one from a later run.
        add(std::hash<std::string_view>{}(text));
        add(text.size());
    }
    std::uint64_t value() const {
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_ = 0x243f6a8885a308d3ULL;
};

// Feeds the kind first, then what `operator==` looks at for that kind. A detail that equality
// ignores must not be fed, or equal values would get different hashes.
void feed(Hasher& hasher, const OrderedJson& value) {
    const auto kind = static_cast<std::uint64_t>(value.kind());
    switch (value.kind()) {
        case OrderedJson::Kind::Null: hasher.add(kind); return;
        // The kind is shifted to leave room for the flag: with Bool as kind 1, false feeds 256 and
        // true feeds 257.
        case OrderedJson::Kind::Bool: hasher.add(kind << 8 | (*value.as_bool() ? 1 : 0)); return;
        case OrderedJson::Kind::Number: {
            const JsonNumber& n = *value.as_number();
            hasher.add(kind << 8 | static_cast<std::uint64_t>(n.form));
            // The form was fed just before, which keeps a signed -1 apart from the largest
            // unsigned number although both feed the same 64 bits here.
            if (n.form == JsonNumber::Form::Unsigned) hasher.add(n.u);
            else if (n.form == JsonNumber::Form::Signed) hasher.add(static_cast<std::uint64_t>(n.i));
            else hasher.add(std::bit_cast<std::uint64_t>(n.d == 0.0 ? 0.0 : n.d));  // -0 hashes as 0
            return;
        }
        case OrderedJson::Kind::String:
            hasher.add(kind);
            hasher.add_text(*value.as_string());
            return;
        case OrderedJson::Kind::Array:
            hasher.add(kind << 8);
            // The size marks where a container ends. Without it, [[1],2] and [[1,2]] would feed
            // the same words: array, array, 1, 2.
            hasher.add(value.as_array()->size());
            for (const auto& item : *value.as_array()) feed(hasher, item);
            return;
        case OrderedJson::Kind::Object:
            hasher.add(kind << 8);
            hasher.add(value.as_object()->size());
            for (const auto& entry : *value.as_object()) {
                hasher.add_text(entry.key);
                feed(hasher, entry.value);
            }
            return;
    }
}

void append_number(std::string& out, const JsonNumber& n) {
    switch (n.form) {
        case JsonNumber::Form::Unsigned: fmt::format_to(std::back_inserter(out), "{}", n.u); return;
        case JsonNumber::Form::Signed: fmt::format_to(std::back_inserter(out), "{}", n.i); return;
        case JsonNumber::Form::Float: out += util::json::format_double(n.d); return;
    }
}

// `depth` is the level of the value being written: its items are indented one level deeper and its
// closing bracket returns to `depth`. Pretty [1,[]] at depth 0 gives "[", then "1," and "[]" on
// lines indented by two blanks, then "]" at the margin.
void write_value(std::string& out, const OrderedJson& value, bool pretty, std::size_t depth) {
    auto newline = [&](std::size_t level) {
        if (!pretty) return;
        out += '\n';
        out.append(2 * level, ' ');
    };
    if (const auto* items = value.as_array()) {
        out += '[';
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i > 0) out += ',';
            newline(depth + 1);
            write_value(out, (*items)[i], pretty, depth + 1);
        }
        // Skipped for an empty array, which would otherwise get a line break between its brackets.
        if (!items->empty()) newline(depth);
        out += ']';
        return;
    }
    if (const auto* entries = value.as_object()) {
        out += '{';
        for (std::size_t i = 0; i < entries->size(); ++i) {
            if (i > 0) out += ',';
            newline(depth + 1);
            util::json::append_quoted(out, (*entries)[i].key);
            out += pretty ? ": " : ":";
            write_value(out, (*entries)[i].value, pretty, depth + 1);
        }
        if (!entries->empty()) newline(depth);
        out += '}';
        return;
    }
    append_json_scalar(out, value);
}

}  // namespace

// Zero and above become Unsigned, so integer(5) equals a 5 held as unsigned; stored as Signed it
// would not, since the form is compared first.
OrderedJson OrderedJson::integer(std::int64_t value) {
    if (value >= 0) return OrderedJson(JsonNumber::of_unsigned(static_cast<std::uint64_t>(value)));
    return OrderedJson(JsonNumber::of_signed(value));
}

// The equal kinds checked first make each dereference below valid. Arrays and objects use the
// vector comparison, which comes back here for each nested value.
bool operator==(const OrderedJson& a, const OrderedJson& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case OrderedJson::Kind::Null: return true;
        case OrderedJson::Kind::Bool: return *a.as_bool() == *b.as_bool();
        case OrderedJson::Kind::Number: return numbers_equal(*a.as_number(), *b.as_number());
        case OrderedJson::Kind::String: return *a.as_string() == *b.as_string();
        case OrderedJson::Kind::Array: return *a.as_array() == *b.as_array();
        case OrderedJson::Kind::Object: return *a.as_object() == *b.as_object();
    }
    return false;
}

// Searches from the back, so {"a":1,"a":2} gives 2 for "a". The pointer leads into the object's
// own vector and may dangle once entries are added or removed.
const OrderedJson* object_get_last(const OrderedJson::Object& object, std::string_view key) {
    for (auto it = object.rbegin(); it != object.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

OrderedJson* object_get_last(OrderedJson::Object& object, std::string_view key) {
    for (auto it = object.rbegin(); it != object.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// Earlier entries with the same key stay as they are: setting "a" to 3 in {"a":1,"a":2} gives
// {"a":1,"a":3}.
void object_set(OrderedJson::Object& object, std::string_view key, OrderedJson value) {
    if (OrderedJson* existing = object_get_last(object, key)) {
        *existing = std::move(value);
        return;
    }
    object.push_back(OrderedJson::Entry{std::string(key), std::move(value)});
}

bool object_remove_all(OrderedJson::Object& object, std::string_view key) {
    return std::erase_if(object, [&](const OrderedJson::Entry& entry) { return entry.key == key; }) > 0;
}

namespace {

bool repeats_a_key(const OrderedJson::Object& object) {
    for (std::size_t i = 0; i < object.size(); ++i) {
        for (std::size_t j = i + 1; j < object.size(); ++j) {
            if (object[i].key == object[j].key) return true;
        }
    }
    return false;
}

}  // namespace

bool same_in_any_member_order(const OrderedJson& a, const OrderedJson& b) {
    if (const auto* items = a.as_array()) {
        const auto* theirs = b.as_array();
        if (!theirs || theirs->size() != items->size()) return false;
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (!same_in_any_member_order((*items)[i], (*theirs)[i])) return false;
        }
        return true;
    }
    const auto* members = a.as_object();
    const auto* theirs = b.as_object();
    if (!members || !theirs) return a == b;
    if (members->size() != theirs->size()) return false;
    // The lookup below cannot handle repeated keys: {"a":1,"a":1} would find "a" twice in
    // {"a":1,"b":2} and pass although "b" was never matched.
    if (repeats_a_key(*members) || repeats_a_key(*theirs)) return a == b;
    // With equal sizes and no repeated key on either side, finding each member of `a` in `b` also
    // proves that `b` has no extra one.
    for (const OrderedJson::Entry& entry : *members) {
        const OrderedJson* other = object_get_last(*theirs, entry.key);
        if (!other || !same_in_any_member_order(entry.value, *other)) return false;
    }
    return true;
}

// Works in three passes, from the surest match to the weakest, and gives an old item to at most
// one new item. An item that none of the passes can place keeps an empty source.
std::vector<std::optional<std::size_t>> member_order_sources(const OrderedJson::Array& now, const OrderedJson::Array& old) {
    std::vector<std::optional<std::size_t>> from(now.size());
    std::vector<bool> taken(old.size(), false);
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        // The cursor moves only on a match, so a new item uses up nothing: for now [X,A,B] and old
        // [A,B], X finds none, then A takes 0 and B takes 1.
        for (std::size_t at = cursor; at < old.size(); ++at) {
            if (!same_in_any_member_order(now[i], old[at])) continue;
            from[i] = at;
            taken[at] = true;
            cursor = at + 1;
            break;
        }
    }
    // An item edited since is the untaken old item holding most of its members as they were (a
    // group in front of it, new, holds none of them and does not take its order); with none, the
    // one at its own place.
    const auto members_kept = [](const OrderedJson& item, const OrderedJson& was) {
        std::size_t kept = 0;
        const auto* members = item.as_object();
        const auto* theirs = was.as_object();
        if (!members || !theirs) return kept;
        for (const OrderedJson::Entry& entry : *members) {
            const OrderedJson* other = object_get_last(*theirs, entry.key);
            if (other && same_in_any_member_order(entry.value, *other)) ++kept;
        }
        return kept;
    };
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (from[i]) continue;
        std::size_t most = 0;
        for (std::size_t at = 0; at < old.size(); ++at) {
            if (taken[at]) continue;
            const std::size_t kept = members_kept(now[i], old[at]);
            // Strictly greater, so an old item sharing no member is not chosen here, and among
            // equals the one nearest the front wins.
            if (kept > most) {
                most = kept;
                from[i] = at;
            }
        }
        if (from[i]) taken[*from[i]] = true;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (!from[i] && i < old.size() && !taken[i]) from[i] = i;
    }
    return from;
}

// Member order counts, so two values that `same_in_any_member_order` accepts can have different
// fingerprints.
std::uint64_t value_fingerprint(const OrderedJson& value) {
    Hasher hasher;
    feed(hasher, value);
    return hasher.value();
}

void append_json_scalar(std::string& out, const OrderedJson& value) {
    switch (value.kind()) {
        case OrderedJson::Kind::Null: out += "null"; return;
        case OrderedJson::Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
        case OrderedJson::Kind::Number: append_number(out, *value.as_number()); return;
        case OrderedJson::Kind::String: util::json::append_quoted(out, *value.as_string()); return;
        case OrderedJson::Kind::Array:
        // Leaves `out` unchanged; `write_value` handles containers itself before it calls this.
        case OrderedJson::Kind::Object: return;
    }
}

std::string to_compact_json(const OrderedJson& value) {
    std::string out;
    write_value(out, value, false, 0);
    return out;
}

std::string to_pretty_json(const OrderedJson& value) {
    std::string out;
    write_value(out, value, true, 0);
    return out;
}

}  // namespace kestrune::integrations
