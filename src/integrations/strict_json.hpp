// The strict-JSON gate: a user's JSON file is edited only when it is standard JSON, read exactly.
//
// `strict_json_check` parses a file's text once into its `OrderedJson` value and its layout (the
// byte span of every value and key), which together are the `JsonText` the format-keeping renderer
// (json_layout.hpp) writes edits into. A text that is not strict JSON is refused with what breaks
// it, named for the user: a byte order mark, comments, a trailing comma, or nothing more specific.
//
// Strict JSON here: RFC 8259 with UTF-8 strings, no byte order mark, at most 128 levels of nested
// arrays and objects, only white space after the value. Repeated keys are kept, not refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "integrations/ordered_json.hpp"

namespace kestrune::integrations {

// The deepest nesting accepted: a value nested one level deeper is not strict JSON.
inline constexpr std::size_t kStrictJsonMaxDepth = 128;

// Where one value stands in the text: [start, end) in bytes. An object's node has one entry per
// object entry, an array's one item per array item, in order; a scalar's has neither.
struct JsonLayout {
    struct Entry;
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<Entry> entries;
    std::vector<JsonLayout> items;
};

struct JsonLayout::Entry {
    std::size_t key_start = 0;  // the key's opening quote
    std::size_t key_end = 0;    // just past its closing quote
    JsonLayout value;
};

// A parsed file: its text, value and layout, which fit each other at every depth by construction.
class JsonText {
public:
    const std::string& text() const { return text_; }
    const OrderedJson& value() const { return value_; }
    const JsonLayout& layout() const { return layout_; }

private:
    friend class JsonTextBuilder;
    JsonText(std::string text, OrderedJson value, JsonLayout layout)
        : text_(std::move(text)), value_(std::move(value)), layout_(std::move(layout)) {}

    std::string text_;
    OrderedJson value_;
    JsonLayout layout_;
};

// Why a text is not strict JSON. `reason` is one of "a byte order mark", "comments",
// "a trailing comma", or none when the text is simply not valid JSON.
struct StrictJsonError {
    std::optional<std::string> reason;
    // "the file is not strict JSON (it has <reason>)", or "the file is not strict JSON: it is not
    // valid JSON" without a reason.
    std::string display() const;
};

// Standard JSON into an `OrderedJson` (repeated keys kept), nesting at most 128 deep; the reader's
// error otherwise ("recursion limit exceeded", "trailing characters", … with line and column).
std::expected<OrderedJson, core::JsonError> parse_ordered_json(std::string_view text);

// The gate every edit of a user's JSON file passes first.
std::expected<JsonText, StrictJsonError> strict_json_check(std::string_view text);

// A file written as JSON with comments (`//`, `/* */`, a comma after the last item, a byte order
// mark), read for an edit that keeps them: the layout's spans point into the text, so everything
// between the values (comments included) is copied by the renderer as it stands. A byte order mark
// is dropped from the text. The reader's error when even that does not parse.
std::expected<JsonText, core::JsonError> jsonc_text(std::string_view text);

}  // namespace kestrune::integrations
