#include "util/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace kestrune::util::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sign of the decimal magnitude of a number text that the double conversion refused as out of
// range: positive when it overflows, otherwise it underflows. Only the position of the first
// significant digit and the exponent matter, as the two failure sides are ~600 decades apart.
bool overflows(std::string_view digits) {
    long long point = 0;       // digits before the point, counted from the first significant one
    bool seen_significant = false;
    bool after_point = false;
    long long leading_fraction_zeros = 0;
    long long exponent = 0;
    std::size_t i = 0;
    for (; i < digits.size(); ++i) {
        const char c = digits[i];
        if (c == '.') { after_point = true; continue; }
        if (c == 'e' || c == 'E') break;
        if (!after_point) {
            if (c != '0' || seen_significant) { seen_significant = true; ++point; }
        } else if (!seen_significant) {
            if (c == '0') ++leading_fraction_zeros;
            else seen_significant = true;
        }
    }
    if (i < digits.size()) {
        ++i;
        bool negative = false;
        if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
        for (; i < digits.size(); ++i) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    const long long magnitude = point > 0 ? point + exponent : exponent - leading_fraction_zeros;
    return magnitude > 0;
}

// Collects an object's members as they are read. A later value for a repeated key replaces the
// earlier one in its place. Sorted objects are a std::map, so their own lookup serves; ordered
// objects are a plain vector whose lookup is linear, so an index of key positions keeps reading a
// wide object linear in its member count.
template <typename Tree>
class MemberBuilder;

template <>
class MemberBuilder<nlohmann::json> {
public:
    explicit MemberBuilder(nlohmann::json& object) : members_(object.get_ref<nlohmann::json::object_t&>()) {}
    bool contains(const std::string& key) const { return members_.contains(key); }
    void put(std::string key, nlohmann::json value) { members_.insert_or_assign(std::move(key), std::move(value)); }

private:
    nlohmann::json::object_t& members_;
};

template <>
class MemberBuilder<nlohmann::ordered_json> {
public:
    explicit MemberBuilder(nlohmann::ordered_json& object)
        : members_(object.get_ref<nlohmann::ordered_json::object_t&>()) {}
    bool contains(const std::string& key) const { return position_.contains(key); }
    void put(std::string key, nlohmann::ordered_json value) {
        const auto [at, added] = position_.try_emplace(key, members_.size());
        if (added) members_.emplace_back(std::move(key), std::move(value));
        else members_[at->second].second = std::move(value);
    }

private:
    // The vector beneath the ordered map, appended to without the map's linear search.
    nlohmann::ordered_json::object_t::Container& members_;
    std::unordered_map<std::string, std::size_t> position_;
};

template <typename Tree>
Tree tree_from_number(const Number& n) {
    switch (n.form) {
        case Number::Form::Unsigned: return Tree(n.u);
        case Number::Form::Signed: return Tree(n.i);
        case Number::Form::Double: return Tree(n.d);
    }
    return Tree();
}

}  // namespace

Parser::Parser(std::string_view text, ReadOptions options) : text_(text), options_(options) {}

JsonError Parser::error_at(std::size_t index, std::string_view message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return JsonError{fmt::format("{} at line {} column {}", message, line, index - line_start)};
}

JsonError Parser::error_consumed(std::string_view message) const { return error_at(pos_, message); }

JsonError Parser::error_next(std::string_view message) const {
    return error_at(std::min(text_.size(), pos_ + 1), message);
}

JsonError Parser::error_after_key(std::string_view message) {
    skip_space();
    return error_consumed(message);
}

std::optional<unsigned char> Parser::skip_space() {
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++pos_;
            continue;
        }
        if (c == '/' && options_.jsonc && skip_comment()) continue;
        return c;
    }
    return std::nullopt;
}

// An unterminated block comment is not skipped: its `/` is then refused where it stands.
bool Parser::skip_comment() {
    if (pos_ + 1 >= text_.size()) return false;
    if (text_[pos_ + 1] == '/') {
        const std::size_t end = text_.find('\n', pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end;
        return true;
    }
    if (text_[pos_ + 1] != '*') return false;
    const std::size_t end = text_.find("*/", pos_ + 2);
    if (end == std::string_view::npos) return false;
    pos_ = end + 2;
    return true;
}

Parser::Expected<ValueKind> Parser::peek_kind() {
    const auto c = skip_space();
    if (!c) return std::unexpected(error_next("EOF while parsing a value"));
    switch (*c) {
        case 'n': return ValueKind::Null;
        case 't':
        case 'f': return ValueKind::Boolean;
        case '"': return ValueKind::String;
        case '[': return ValueKind::Array;
        case '{': return ValueKind::Object;
        default:
            if (*c == '-' || is_digit(*c)) return ValueKind::Number;
            return std::unexpected(error_next("expected value"));
    }
}

Parser::Expected<void> Parser::expect_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return std::unexpected(error_consumed("EOF while parsing a value"));
        if (text_[pos_++] != expected) return std::unexpected(error_consumed("expected ident"));
    }
    return {};
}

Parser::Expected<void> Parser::read_null() {
    if (pos_ >= text_.size() || text_[pos_] != 'n') return std::unexpected(error_next("expected value"));
    ++pos_;
    return expect_ident("ull");
}

Parser::Expected<bool> Parser::read_bool() {
    if (pos_ < text_.size() && text_[pos_] == 't') {
        ++pos_;
        if (auto r = expect_ident("rue"); !r) return std::unexpected(r.error());
        return true;
    }
    if (pos_ < text_.size() && text_[pos_] == 'f') {
        ++pos_;
        if (auto r = expect_ident("alse"); !r) return std::unexpected(r.error());
        return false;
    }
    return std::unexpected(error_next("expected value"));
}

Parser::Expected<Number> Parser::read_number() {
    bool negative = false;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    const std::size_t digits_start = pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_consumed("EOF while parsing a value"));
    const auto first = static_cast<unsigned char>(text_[pos_++]);
    std::uint64_t significand = 0;
    if (first == '0') {
        if (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) {
            return std::unexpected(error_next("invalid number"));
        }
    } else if (first >= '1' && first <= '9') {
        significand = first - '0';
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) {
            const std::uint64_t digit = static_cast<unsigned char>(text_[pos_]) - '0';
            if (significand > (kMax - digit) / 10) {
                // Too long for 64 bits: the value is read as a double.
                auto d = read_float_tail(negative, digits_start);
                if (!d) return std::unexpected(d.error());
                return Number{Number::Form::Double, 0, 0, *d};
            }
            significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        return std::unexpected(error_consumed("invalid number"));
    }

    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
        auto d = read_float_tail(negative, digits_start);
        if (!d) return std::unexpected(d.error());
        return Number{Number::Form::Double, 0, 0, *d};
    }
    if (!negative) return Number{Number::Form::Unsigned, significand, 0, 0.0};
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand > kMinMagnitude) {
        return Number{Number::Form::Double, 0, 0, -static_cast<double>(significand)};
    }
    const std::int64_t value = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                            : -static_cast<std::int64_t>(significand);
    return Number{Number::Form::Signed, 0, value, 0.0};
}

// Reads the rest of a number from the current byte (more integer digits, fraction, exponent)
// and converts the whole text from `start` (after any minus sign) with correct rounding.
Parser::Expected<double> Parser::read_float_tail(bool negative, std::size_t start) {
    auto peek = [&]() -> int { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; };
    while (peek() >= 0 && is_digit(static_cast<unsigned char>(peek()))) ++pos_;
    if (peek() == '.') {
        ++pos_;
        const std::size_t fraction_start = pos_;
        while (peek() >= 0 && is_digit(static_cast<unsigned char>(peek()))) ++pos_;
        if (pos_ == fraction_start) {
            if (peek() < 0) return std::unexpected(error_next("EOF while parsing a value"));
            return std::unexpected(error_next("invalid number"));
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error_consumed("EOF while parsing a value"));
        if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) {
            return std::unexpected(error_consumed("invalid number"));
        }
        while (peek() >= 0 && is_digit(static_cast<unsigned char>(peek()))) ++pos_;
    }

    if (skipping_) return 0.0;
    const std::string_view digits = text_.substr(start, pos_ - start);
    double value = 0.0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows(digits)) return std::unexpected(error_consumed("number out of range"));
        value = 0.0;
    } else if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return std::unexpected(error_consumed("invalid number"));
    }
    if (std::isinf(value)) return std::unexpected(error_consumed("number out of range"));
    return negative ? -value : value;
}

Parser::Expected<std::uint16_t> Parser::read_hex4() {
    if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        return std::unexpected(error_consumed("EOF while parsing a string"));
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_digit(static_cast<unsigned char>(text_[pos_++]));
        if (v < 0) return std::unexpected(error_consumed("invalid escape"));
        n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
}

Parser::Expected<void> Parser::read_escape(std::string& out) {
    if (pos_ >= text_.size()) return std::unexpected(error_consumed("EOF while parsing a string"));
    switch (text_[pos_++]) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error_consumed("invalid escape"));
    }
    auto first = read_hex4();
    if (!first) return std::unexpected(first.error());
    if (skipping_) {
        // Keeps the raw bytes on either side apart for the UTF-8 check of the string.
        out += text::kReplacement;
        return {};
    }
    const std::uint16_t n1 = *first;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error_consumed("lone leading surrogate in hex escape"));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        text::append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return std::unexpected(error_consumed("EOF while parsing a string"));
        if (text_[pos_++] != expected) return std::unexpected(error_consumed("lone leading surrogate in hex escape"));
    }
    auto second = read_hex4();
    if (!second) return std::unexpected(second.error());
    const std::uint16_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error_consumed("lone leading surrogate in hex escape"));
    text::append_utf8(out, ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

std::size_t Parser::raw_string_end(std::size_t from) const {
    std::size_t end = from;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    return std::min(end, text_.size());
}

Parser::Expected<std::string> Parser::read_string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::unexpected(error_next("expected value"));
    ++pos_;
    std::string out;
    std::size_t run_start = pos_;
    bool reserved = false;
    while (true) {
        if (pos_ >= text_.size()) return std::unexpected(error_consumed("EOF while parsing a string"));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.substr(run_start, pos_ - run_start));
            ++pos_;
            break;
        }
        if (c == '\\') {
            // A string with escapes is built run by run. Its raw length is reserved at the first
            // escape (decoding never lengthens it), so that growing by doubling leaves no slack in
            // the strings that records read from large texts keep.
            if (!reserved) {
                out.reserve(raw_string_end(pos_) - run_start);
                reserved = true;
            }
            out.append(text_.substr(run_start, pos_ - run_start));
            ++pos_;
            if (auto r = read_escape(out); !r) return std::unexpected(r.error());
            run_start = pos_;
            continue;
        }
        if (c < 0x20) {
            ++pos_;
            return std::unexpected(error_consumed("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        ++pos_;
    }
    // Escapes always decode to whole characters, so checking the result checks the raw bytes.
    if (!text::is_valid_utf8(out)) return std::unexpected(error_consumed("invalid unicode code point"));
    return out;
}

Parser::Expected<void> Parser::enter_level(bool is_object, bool counted) {
    if (counted) {
        if (depth_ >= options_.max_depth) return std::unexpected(error_next("recursion limit exceeded"));
        ++depth_;
    }
    ++pos_;
    levels_.push_back(Level{is_object, true, counted});
    return {};
}

void Parser::leave_level() {
    if (levels_.back().counted) --depth_;
    levels_.pop_back();
}

Parser::Expected<void> Parser::begin_array() {
    if (pos_ >= text_.size() || text_[pos_] != '[') return std::unexpected(error_next("expected value"));
    return enter_level(false, true);
}

Parser::Expected<void> Parser::begin_object() {
    if (pos_ >= text_.size() || text_[pos_] != '{') return std::unexpected(error_next("expected value"));
    return enter_level(true, true);
}

Parser::Expected<bool> Parser::next_element() {
    Level& level = levels_.back();
    auto c = skip_space();
    if (!c) return std::unexpected(error_next("EOF while parsing a list"));
    if (*c == ']') {
        ++pos_;
        leave_level();
        return false;
    }
    if (level.first) {
        level.first = false;
        return true;
    }
    if (*c != ',') return std::unexpected(error_next("expected `,` or `]`"));
    ++pos_;
    c = skip_space();
    if (!c) return std::unexpected(error_next("EOF while parsing a value"));
    if (*c == ']') {
        if (!options_.jsonc) return std::unexpected(error_next("trailing comma"));
        ++pos_;
        leave_level();
        return false;
    }
    return true;
}

Parser::Expected<void> Parser::close_array() {
    auto c = skip_space();
    if (!c) return std::unexpected(error_next("EOF while parsing a list"));
    if (*c == ']') {
        ++pos_;
        leave_level();
        return {};
    }
    if (*c == ',') {
        ++pos_;
        c = skip_space();
        if (c && *c == ']') {
            if (!options_.jsonc) return std::unexpected(error_next("trailing comma"));
            ++pos_;
            leave_level();
            return {};
        }
    }
    return std::unexpected(error_next("trailing characters"));
}

Parser::Expected<std::optional<std::string>> Parser::next_key() {
    Level& level = levels_.back();
    auto c = skip_space();
    if (!c) return std::unexpected(error_next("EOF while parsing an object"));
    if (*c == '}') {
        ++pos_;
        leave_level();
        return std::optional<std::string>();
    }
    if (level.first) {
        level.first = false;
    } else {
        if (*c != ',') return std::unexpected(error_next("expected `,` or `}`"));
        ++pos_;
        c = skip_space();
    }
    if (!c) return std::unexpected(error_next("EOF while parsing a value"));
    if (*c == '}') {
        if (!options_.jsonc) return std::unexpected(error_next("trailing comma"));
        ++pos_;
        leave_level();
        return std::optional<std::string>();
    }
    if (*c != '"') return std::unexpected(error_next("key must be a string"));
    auto key = read_string();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
}

Parser::Expected<void> Parser::member_colon() {
    const auto c = skip_space();
    if (!c) return std::unexpected(error_next("EOF while parsing an object"));
    if (*c != ':') return std::unexpected(error_next("expected `:`"));
    ++pos_;
    return {};
}

template <typename Tree>
Parser::Expected<Tree> Parser::read_tree(bool last_duplicate_wins) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
        case ValueKind::Null: {
            if (auto r = read_null(); !r) return std::unexpected(r.error());
            return Tree(nullptr);
        }
        case ValueKind::Boolean: {
            auto b = read_bool();
            if (!b) return std::unexpected(b.error());
            return Tree(*b);
        }
        case ValueKind::Number: {
            auto n = read_number();
            if (!n) return std::unexpected(n.error());
            return tree_from_number<Tree>(*n);
        }
        case ValueKind::String: {
            auto s = read_string();
            if (!s) return std::unexpected(s.error());
            return Tree(std::move(*s));
        }
        case ValueKind::Array: {
            if (auto r = begin_array(); !r) return std::unexpected(r.error());
            Tree array = Tree::array();
            while (true) {
                auto more = next_element();
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto element = read_tree<Tree>(last_duplicate_wins);
                if (!element) return std::unexpected(element.error());
                array.push_back(std::move(*element));
            }
            return array;
        }
        case ValueKind::Object: {
            if (auto r = begin_object(); !r) return std::unexpected(r.error());
            Tree object = Tree::object();
            MemberBuilder<Tree> members(object);
            while (true) {
                auto key = next_key();
                if (!key) return std::unexpected(key.error());
                if (!*key) break;
                if (!last_duplicate_wins && members.contains(**key)) {
                    return std::unexpected(error_after_key(fmt::format("duplicate field `{}`", **key)));
                }
                if (auto r = member_colon(); !r) return std::unexpected(r.error());
                auto value = read_tree<Tree>(last_duplicate_wins);
                if (!value) return std::unexpected(value.error());
                members.put(std::move(**key), std::move(*value));
            }
            return object;
        }
    }
    return std::unexpected(error_next("expected value"));
}

Parser::Expected<nlohmann::ordered_json> Parser::read_ordered() {
    return read_tree<nlohmann::ordered_json>(options_.last_duplicate_wins);
}

Parser::Expected<nlohmann::json> Parser::read_sorted() { return read_tree<nlohmann::json>(options_.last_duplicate_wins); }

Parser::Expected<nlohmann::json> Parser::read_free_form() { return read_tree<nlohmann::json>(true); }

// Iterative, so that a deeply nested skipped value cannot exhaust the stack; its levels do not
// count towards the nesting limit and its keys are not checked for repeats.
Parser::Expected<void> Parser::skip_value() {
    struct Skipping {
        bool& flag;
        bool outer;
        explicit Skipping(bool& f) : flag(f), outer(f) { flag = true; }
        ~Skipping() { flag = outer; }
    } skipping(skipping_);
    const std::size_t base = levels_.size();
    while (true) {
        auto kind = peek_kind();
        if (!kind) return std::unexpected(kind.error());
        switch (*kind) {
            case ValueKind::Null:
                if (auto r = read_null(); !r) return r;
                break;
            case ValueKind::Boolean:
                if (auto r = read_bool(); !r) return std::unexpected(r.error());
                break;
            case ValueKind::Number:
                if (auto r = read_number(); !r) return std::unexpected(r.error());
                break;
            case ValueKind::String:
                if (auto r = read_string(); !r) return std::unexpected(r.error());
                break;
            case ValueKind::Array:
                if (auto r = enter_level(false, false); !r) return r;
                break;
            case ValueKind::Object:
                if (auto r = enter_level(true, false); !r) return r;
                break;
        }
        // Find the next value to read inside the skipped value, or stop once it is closed.
        while (true) {
            if (levels_.size() == base) return {};
            if (levels_.back().is_object) {
                auto key = next_key();
                if (!key) return std::unexpected(key.error());
                if (!*key) continue;
                if (auto r = member_colon(); !r) return r;
                break;
            }
            auto more = next_element();
            if (!more) return std::unexpected(more.error());
            if (*more) break;
        }
    }
}

Parser::Expected<void> Parser::finish() {
    if (skip_space()) return std::unexpected(error_next("trailing characters"));
    return {};
}

namespace {

template <typename Tree, typename Read>
std::expected<Tree, JsonError> parse_whole(std::string_view text, ReadOptions options, Read read) {
    Parser parser(text, options);
    auto tree = read(parser);
    if (!tree) return std::unexpected(tree.error());
    if (!options.allow_trailing) {
        if (auto end = parser.finish(); !end) return std::unexpected(end.error());
    }
    return tree;
}

}  // namespace

std::expected<nlohmann::ordered_json, JsonError> parse_ordered(std::string_view text, ReadOptions options) {
    return parse_whole<nlohmann::ordered_json>(text, options, [](Parser& p) { return p.read_ordered(); });
}

std::expected<nlohmann::json, JsonError> parse(std::string_view text, ReadOptions options) {
    return parse_whole<nlohmann::json>(text, options, [](Parser& p) { return p.read_sorted(); });
}

std::expected<nlohmann::json, AnswerFault> parse_answer(std::string_view text) {
    auto value = parse(text, {.last_duplicate_wins = true});
    if (value) return std::move(*value);
    Parser syntax(text);
    const bool well_formed = syntax.skip_value().has_value() && syntax.finish().has_value();
    return std::unexpected(AnswerFault{std::move(value.error()), well_formed});
}

}  // namespace kestrune::util::json
