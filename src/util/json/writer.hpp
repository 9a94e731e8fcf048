// The one exact JSON writer.
//
// Single pass into a growing buffer, no tree. Numbers: integers as written; doubles in the
// shortest form that reads back to the same value, whole values keep ".0" (1.0), exponents carry
// no "+" (1e20, 1e-7), non-finite values are written as null. Strings: `"` and `\` escaped, the
// control characters as \b \f \n \r \t or lower-case \u00xx; "/" and U+007F are not escaped;
// invalid UTF-8 is replaced by U+FFFD. Compact form has no blanks and no trailing newline. Pretty
// form: two-space indent, ": " after keys, empty containers as [] and {}, no trailing newline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::util::json {

enum class Style { Compact, Pretty };

class Writer {
public:
    explicit Writer(Style style = Style::Compact);

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& value(std::string_view text);
    Writer& value(const char* text) { return value(std::string_view(text)); }
    Writer& value(const std::string& text) { return value(std::string_view(text)); }
    Writer& value(bool flag);
    Writer& value(std::int64_t number);
    Writer& value(std::uint64_t number);
    Writer& value(int number) { return value(static_cast<std::int64_t>(number)); }
    Writer& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
    Writer& value(long long number) { return value(static_cast<std::int64_t>(number)); }
    Writer& value(unsigned long long number) { return value(static_cast<std::uint64_t>(number)); }
    Writer& value(double number);
    Writer& null();
    // A free-form value (object members in the tree's own order).
    Writer& value(const nlohmann::json& tree);
    Writer& value(const nlohmann::ordered_json& tree);
    // Pre-serialised JSON text inserted as one value; the caller guarantees it is valid.
    Writer& raw(std::string_view json_text);
    // An optional as its value, or null when it has none: a record member that is absent is
    // written as null, never left out.
    template <typename T>
    Writer& value(const std::optional<T>& maybe) { return maybe ? value(*maybe) : null(); }

    // Convenience for object members.
    template <typename V>
    Writer& member(std::string_view name, const V& v) { key(name); return value(v); }

    // Room for `bytes` of output without growing (a caller that knows its usual size).
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();

    Style style_;
    std::string out_;
    struct Level { bool is_object; bool empty; };
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// Writes a whole tree in the given style.
std::string write(const nlohmann::json& tree, Style style = Style::Compact);
std::string write(const nlohmann::ordered_json& tree, Style style = Style::Compact);

// Appends `text` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view text);
// The shortest round-trip form of a double as described above ("null" when non-finite).
std::string format_double(double number);

}  // namespace kestrune::util::json
