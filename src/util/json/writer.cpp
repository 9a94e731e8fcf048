/*
 * Builds JSON text by appending to one string, without checking that the calls form valid JSON.
 * Values, keys and container openings first pass through one separator step, which uses the stack
 * of open containers and the after-key flag to choose a comma, a line break or nothing. Begin and
 * end calls must therefore pair up, and inside an object each value must follow a key. Trees are
 * written by walking them and making these same calls, so both routes share one format.
 */
#include "util/json/writer.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace kestrune::util::json {

namespace {

constexpr std::size_t kInitialCapacity = 128;
// Decimal form is used while the value's decimal exponent lies in this window; outside it the
// exponent form is shorter and unambiguous.
constexpr int kMaxPlainIntegerDigits = 16;
// Compared with kk, which is one more than the scientific exponent: 1e-5 has kk = -4 and prints as
// 0.00001, while 1e-6 has kk = -5 and prints as 1e-6.
constexpr int kMinPlainExponent = -5;

template <typename Int>
void append_integer(std::string& out, Int number) {
    // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
    // out of room. to_chars writes no terminator, hence the append by end pointer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

}  // namespace

// Splits the shortest scientific form into sign, digits and exponent, then places the point again
// by hand.
std::string format_double(double number) {
    if (!std::isfinite(number)) return "null";
    // The shortest scientific form that reads back to the same value, e.g. "-1.2345e+20".
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e_pos; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    int exponent = 0;
    // from_chars rejects a leading '+', so it is stepped over; a '-' is left in place to be
    // parsed.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    // Zero has no meaningful exponent, so it leaves early; the sign is already in `out`, which
    // gives "-0.0" for negative zero.
    if (digits == "0") return out + "0.0";
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;      // value = 0.digits × 10^kk
    const int k = kk - length;        // value = digits × 10^k
    // Whole number: 1500 arrives as "1.5e+03", so digits = "15", kk = 4, k = 2, and two zeros plus
    // ".0" give 1500.0.
    if (k >= 0 && kk <= kMaxPlainIntegerDigits) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= kMaxPlainIntegerDigits) {
        // The point falls inside the digits: 1234.5 has digits "12345" and kk = 4, so four digits
        // go before it.
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > kMinPlainExponent && kk <= 0) {
        // Below one: 0.00012 has digits "12" and kk = -3, so three zeros follow the point.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit before the point, and no point at all when it is the only digit: 1e20 has kk =
        // 21 and prints as 1e20.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        append_integer(out, kk - 1);
    }
    return out;
}

// Copies stretches that need no change in one go: `run_start` marks the first byte not yet
// written, and each replacement flushes up to `pos` and restarts the run after itself.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    std::size_t run_start = 0;
    auto flush = [&] { out.append(text.substr(run_start, pos - run_start)); };
    while (pos < text.size()) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and break both
        // range tests and the hex lookup.
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const text::Decoded d = text::decode_at(text, pos);
            if (d.valid) {
                pos += d.length;
                continue;
            }
            flush();
            out += text::kReplacement;
            pos += d.length;
            run_start = pos;
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default: break;
        }
        if (escape == nullptr && c >= 0x20) {
            ++pos;
            continue;
        }
        flush();
        if (escape != nullptr) {
            out += escape;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        ++pos;
        run_start = pos;
    }
    flush();
    out += '"';
}

Writer::Writer(Style style) : style_(style) { out_.reserve(kInitialCapacity); }

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
}

// A value after a key takes no separator, because key() already wrote the comma and indent for the
// whole member. A top-level value takes none either.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& level = stack_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    if (style_ == Style::Pretty) newline_indent();
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back(Level{true, true});
    return *this;
}

Writer& Writer::end_object() {
    const bool empty = stack_.back().empty;
    // Popped before indenting, so that the closing brace lines up with the line that opened the
    // object.
    stack_.pop_back();
    if (style_ == Style::Pretty && !empty) newline_indent();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back(Level{false, true});
    return *this;
}

Writer& Writer::end_array() {
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (style_ == Style::Pretty && !empty) newline_indent();
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_quoted(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::value(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

Writer& Writer::value(std::int64_t number) {
    before_value();
    append_integer(out_, number);
    return *this;
}

Writer& Writer::value(std::uint64_t number) {
    before_value();
    append_integer(out_, number);
    return *this;
}

Writer& Writer::value(double number) {
    before_value();
    out_ += format_double(number);
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

// The text goes in unescaped and keeps its own layout, even in pretty style.
Writer& Writer::raw(std::string_view json_text) {
    before_value();
    out_ += json_text;
    return *this;
}

namespace {

// Recurses once per nesting level, so stack use grows with the depth of the tree.
template <typename Tree>
void write_tree(Writer& w, const Tree& tree) {
    using Type = nlohmann::json::value_t;
    switch (tree.type()) {
        case Type::object:
            w.begin_object();
            for (auto it = tree.begin(); it != tree.end(); ++it) {
                w.key(it.key());
                write_tree(w, it.value());
            }
            w.end_object();
            return;
        case Type::array:
            w.begin_array();
            for (const auto& element : tree) write_tree(w, element);
            w.end_array();
            return;
        case Type::string: w.value(tree.template get_ref<const std::string&>()); return;
        case Type::boolean: w.value(tree.template get<bool>()); return;
        case Type::number_integer: w.value(tree.template get<std::int64_t>()); return;
        // Kept apart from signed integers so that values above INT64_MAX are not turned negative.
        case Type::number_unsigned: w.value(tree.template get<std::uint64_t>()); return;
        case Type::number_float: w.value(tree.template get<double>()); return;
        // Binary values have no JSON text; like a discarded value they are written as null.
        case Type::binary:
        case Type::discarded:
        case Type::null: w.null(); return;
    }
}

}  // namespace

Writer& Writer::value(const nlohmann::json& tree) {
    write_tree(*this, tree);
    return *this;
}

Writer& Writer::value(const nlohmann::ordered_json& tree) {
    write_tree(*this, tree);
    return *this;
}

std::string write(const nlohmann::json& tree, Style style) {
    Writer w(style);
    w.value(tree);
    return w.take();
}

std::string write(const nlohmann::ordered_json& tree, Style style) {
    Writer w(style);
    w.value(tree);
    return w.take();
}

}  // namespace kestrune::util::json
