// `OrderedJson`: the JSON value of files Kestrune shares with the user, kept as written.
//
// Objects are lists of entries in file order, and a key that occurs twice keeps both entries, so
// that an edit can see a repeated key and refuse instead of merging it silently. Numbers keep the
// form they were read in (unsigned, signed or floating-point): 1 and 1.0 are different values.
//
// Equality ("reads as the same value"): same kind; numbers of the same form and equal value
// (floats as numbers, so -0.0 equals 0.0); strings byte for byte; arrays item by item; objects
// entry by entry in order, key and value. `value_fingerprint` is a hash consistent with it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrune::integrations {

struct JsonNumber {
    enum class Form : std::uint8_t { Unsigned, Signed, Float };
    Form form = Form::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Signed
    double d = 0.0;       // Float

    static JsonNumber of_unsigned(std::uint64_t value) { return JsonNumber{Form::Unsigned, value, 0, 0.0}; }
    static JsonNumber of_signed(std::int64_t value) { return JsonNumber{Form::Signed, 0, value, 0.0}; }
    static JsonNumber of_float(double value) { return JsonNumber{Form::Float, 0, 0, value}; }
};

class OrderedJson {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    struct Entry;
    using Array = std::vector<OrderedJson>;
    using Object = std::vector<Entry>;

    OrderedJson() = default;  // null
    OrderedJson(std::nullptr_t) {}
    // Only a real bool: an integer or pointer must not turn into a boolean silently.
    template <typename B>
        requires std::same_as<B, bool>
    OrderedJson(B flag) : value_(flag) {}
    OrderedJson(JsonNumber number) : value_(number) {}
    OrderedJson(std::string text) : value_(std::move(text)) {}
    OrderedJson(std::string_view text) : value_(std::string(text)) {}
    OrderedJson(const char* text) : value_(std::string(text)) {}
    OrderedJson(Array items) : value_(std::move(items)) {}
    OrderedJson(Object entries) : value_(std::move(entries)) {}
    // Integers in the form a reader would give them: non-negative ones unsigned.
    static OrderedJson integer(std::int64_t value);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    const bool* as_bool() const { return std::get_if<bool>(&value_); }
    const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&value_); }
    const std::string* as_string() const { return std::get_if<std::string>(&value_); }
    const Array* as_array() const { return std::get_if<Array>(&value_); }
    Array* as_array() { return std::get_if<Array>(&value_); }
    const Object* as_object() const { return std::get_if<Object>(&value_); }
    Object* as_object() { return std::get_if<Object>(&value_); }

    friend bool operator==(const OrderedJson& a, const OrderedJson& b);

private:
    std::variant<std::nullptr_t, bool, JsonNumber, std::string, Array, Object> value_;
};

struct OrderedJson::Entry {
    std::string key;
    OrderedJson value;
    friend bool operator==(const Entry& a, const Entry& b) { return a.key == b.key && a.value == b.value; }
};

// The value of the last entry named `key`; null pointer when there is none.
const OrderedJson* object_get_last(const OrderedJson::Object& object, std::string_view key);
OrderedJson* object_get_last(OrderedJson::Object& object, std::string_view key);
// Replaces the value of the last entry named `key` in its place, or appends a new entry.
void object_set(OrderedJson::Object& object, std::string_view key, OrderedJson value);
// Removes every entry named `key`, keeping the order of the rest; true when one was removed.
bool object_remove_all(OrderedJson::Object& object, std::string_view key);

// Whether two values are the same once each object's members are taken in any order: a member
// written in another place is the same member. An object with a repeated key equals only what it
// equals entry by entry, since which occurrence stands for which cannot be told.
bool same_in_any_member_order(const OrderedJson& a, const OrderedJson& b);

// For each item of `now`, the item of `old` whose member order it should take when it is written
// over `old`: the old item it is, members in any order aside (matched in order, never looking
// back), so that an item added in front of or between the old ones does not take the order of
// the item whose place it took; else (an item edited since) the old item no other item is that
// holds most of its members unchanged, or with none such the old item at its own place, unless
// another item is that one; else none.
std::vector<std::optional<std::size_t>> member_order_sources(const OrderedJson::Array& now, const OrderedJson::Array& old);

// A 64-bit hash: values that read as the same value hash alike.
std::uint64_t value_fingerprint(const OrderedJson& value);

// Compact JSON (no blanks, entries in list order, repeated keys written as they are).
std::string to_compact_json(const OrderedJson& value);
// Two-space indent, ": " after keys, "{}" and "[]" for empty containers, "\n" line breaks and none
// after the last line.
std::string to_pretty_json(const OrderedJson& value);
// Appends a scalar (null, boolean, number, string) as compact JSON. Containers are the caller's.
void append_json_scalar(std::string& out, const OrderedJson& value);

}  // namespace kestrune::integrations
