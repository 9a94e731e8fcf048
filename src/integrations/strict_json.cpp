/*
 * Turns JSON text into an OrderedJson value and, where the caller needs it, a parallel tree of
 * byte spans. Each public parse function sets up a JsonTextBuilder, which drives the pull parser
 * recursively: it peeks at the kind of the next value, reads it and notes the offsets around it.
 * strict_json_check and jsonc_text keep the spans and return a JsonText, while parse_ordered_json
 * goes without them. name_break runs only after a strict parse has failed, to find a reason the
 * user will recognise.
 */
#include "integrations/strict_json.hpp"

#include <fmt/format.h>

#include "util/json/reader.hpp"

namespace kestrune::integrations {

// Reads one value with the strict reader's pull interface and records, beside the value, the span
// of every value and key from the reader's offsets. One pass: the layout cannot disagree with the
// value. `kLayout` false skips the spans for callers that want the value alone.
class JsonTextBuilder {
public:
    explicit JsonTextBuilder(std::string_view text, bool jsonc = false)
        : text_(text), parser_(text, util::json::ReadOptions{.max_depth = kStrictJsonMaxDepth, .jsonc = jsonc}) {}

    // finish() comes last so that anything but white space after the value is an error. On failure
    // `value` is untouched, because read_value assigns its result only once it is complete, but
    // `layout` may be partly filled and must be dropped.
    template <bool kLayout>
    std::expected<void, core::JsonError> read_document(OrderedJson& value, JsonLayout& layout) {
        if (auto read = read_value<kLayout>(value, layout); !read) return read;
        return parser_.finish();
    }

    // Reaches JsonText's private constructor through friendship. The text passed must be the very
    // one the spans were measured on, since nothing here compares them.
    static JsonText make(std::string text, OrderedJson value, JsonLayout layout) {
        return JsonText(std::move(text), std::move(value), std::move(layout));
    }

private:
    using Kind = util::json::ValueKind;

    template <bool kLayout>
    std::expected<void, core::JsonError> read_value(OrderedJson& out, JsonLayout& node) {
        auto kind = parser_.peek_kind();
        if (!kind) return std::unexpected(kind.error());
        // Taken after the peek and before the read consumes anything, because the span has to
        // begin at the value itself.
        if constexpr (kLayout) node.start = parser_.offset();
        switch (*kind) {
            case Kind::Null: {
                if (auto r = parser_.read_null(); !r) return r;
                out = OrderedJson(nullptr);
                break;
            }
            case Kind::Boolean: {
                auto flag = parser_.read_bool();
                if (!flag) return std::unexpected(flag.error());
                out = OrderedJson(*flag);
                break;
            }
            case Kind::Number: {
                auto n = parser_.read_number();
                if (!n) return std::unexpected(n.error());
                using Form = util::json::Number::Form;
                // Integers keep their own signed or unsigned form, since passing a large one
                // through a double could change its digits.
                out = n->form == Form::Unsigned ? OrderedJson(JsonNumber::of_unsigned(n->u))
                      : n->form == Form::Signed ? OrderedJson(JsonNumber::of_signed(n->i))
                                                : OrderedJson(JsonNumber::of_float(n->d));
                break;
            }
            case Kind::String: {
                auto text = parser_.read_string();
                if (!text) return std::unexpected(text.error());
                out = OrderedJson(std::move(*text));
                break;
            }
            case Kind::Array: {
                if (auto r = parser_.begin_array(); !r) return r;
                OrderedJson::Array items;
                for (;;) {
                    auto more = parser_.next_element();
                    if (!more) return std::unexpected(more.error());
                    if (!*more) break;
                    // The item is appended empty and then filled in place. The references stay
                    // valid during the recursion because it grows only the child's own vectors.
                    // Appending to both lists in the same round keeps item i and layout node i
                    // together.
                    items.emplace_back();
                    if constexpr (kLayout) node.items.emplace_back();
                    JsonLayout& item_node = kLayout ? node.items.back() : node;
                    if (auto r = read_value<kLayout>(items.back(), item_node); !r) return r;
                }
                out = OrderedJson(std::move(items));
                break;
            }
            case Kind::Object: {
                if (auto r = parser_.begin_object(); !r) return r;
                OrderedJson::Object entries;
                for (;;) {
                    const std::size_t before_key = parser_.offset();
                    auto key = parser_.next_key();
                    if (!key) return std::unexpected(key.error());
                    if (!*key) break;
                    if constexpr (kLayout) {
                        // Only white space, one comma and (JSON with comments) comments lie
                        // between `before_key` and the key's quote.
                        node.entries.emplace_back();
                        // The reader gives offsets only before the separator and after the key, so
                        // the opening quote has to be searched for. In `{"a":1, "b":2}` the search
                        // for the second key starts at the comma, byte 6, and finds the quote at
                        // byte 8; the key ends at 11.
                        node.entries.back().key_start = key_quote(before_key);
                        node.entries.back().key_end = parser_.offset();
                    }
                    // Runs after key_end was noted, as it moves the reader past the key.
                    if (auto r = parser_.member_colon(); !r) return r;
                    // Appended without looking for an earlier entry of the same name, which is how
                    // repeated keys survive in their order.
                    entries.push_back(OrderedJson::Entry{std::move(**key), OrderedJson()});
                    JsonLayout& value_node = kLayout ? node.entries.back().value : node;
                    if (auto r = read_value<kLayout>(entries.back().value, value_node); !r) return r;
                }
                out = OrderedJson(std::move(entries));
                break;
            }
        }
        if constexpr (kLayout) node.end = parser_.offset();
        return {};
    }

    std::size_t key_quote(std::size_t at) const {
        while (at < text_.size() && text_[at] != '"') {
            if (text_[at] == '/' && at + 1 < text_.size() && text_[at + 1] == '/') {
                at = text_.find('\n', at);
                if (at == std::string_view::npos) return text_.size();
            } else if (text_[at] == '/' && at + 1 < text_.size() && text_[at + 1] == '*') {
                at = text_.find("*/", at + 2);
                if (at == std::string_view::npos) return text_.size();
                at += 2;
            } else {
                ++at;
            }
        }
        return at;
    }

    // Kept beside the parser because key_quote reads raw bytes at the parser's offsets. It is a
    // view, so the caller's text must outlive the builder.
    std::string_view text_;
    util::json::Parser parser_;
};

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What makes a text that failed to parse not strict JSON, checked in the order a user is most
// likely to recognise: a byte order mark first, then the first comment or trailing comma outside
// strings. None when the text is simply broken.
std::optional<std::string> name_break(std::string_view text) {
    if (text.size() > 2 && text.starts_with(kByteOrderMark)) return "a byte order mark";
    // The last character outside strings that is not white space. In `[1, ]` it is still the comma
    // when the bracket arrives, which names a trailing comma. A string sets it to a quote, so a
    // comma inside a string never counts.
    char last_significant = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Steps over the escaped character, so that an escaped quote does not end the
                // string early.
                if (text[i] == '\\') ++i;
            }
            last_significant = '"';
            continue;
        }
        if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) return "comments";
        if ((c == ']' || c == '}') && last_significant == ',') return "a trailing comma";
        if (!is_json_space(c)) last_significant = c;
    }
    return std::nullopt;
}

}  // namespace

std::string StrictJsonError::display() const {
    if (reason) return fmt::format("the file is not strict JSON (it has {})", *reason);
    return "the file is not strict JSON: it is not valid JSON";
}

std::expected<OrderedJson, core::JsonError> parse_ordered_json(std::string_view text) {
    JsonTextBuilder builder(text);
    OrderedJson value;
    JsonLayout unused;
    if (auto read = builder.read_document<false>(value, unused); !read) return std::unexpected(read.error());
    return value;
}

std::expected<JsonText, core::JsonError> jsonc_text(std::string_view text) {
    // Dropped before the builder sees the text, so the spans count from the first byte after the
    // mark and fit the text stored in the result.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    JsonTextBuilder builder(text, true);
    OrderedJson value;
    JsonLayout layout;
    if (auto read = builder.read_document<true>(value, layout); !read) return std::unexpected(read.error());
    // The spans are offsets, not pointers, so they hold for this copy as well.
    return JsonTextBuilder::make(std::string(text), std::move(value), std::move(layout));
}

std::expected<JsonText, StrictJsonError> strict_json_check(std::string_view text) {
    JsonTextBuilder builder(text);
    OrderedJson value;
    JsonLayout layout;
    // The parser's own error, with its position, is discarded here in favour of name_break's
    // reason. A byte order mark is not stripped beforehand, so it is refused and named.
    if (!builder.read_document<true>(value, layout)) return std::unexpected(StrictJsonError{name_break(text)});
    return JsonTextBuilder::make(std::string(text), std::move(value), std::move(layout));
}

}  // namespace kestrune::integrations
