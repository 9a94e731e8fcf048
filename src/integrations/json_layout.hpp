// The format-keeping JSON renderer: writes an edited value back into the text of a user's file,
// changing only what it must.
//
// Every part of the edited value that reads as the same as its old part is copied as the old text
// (spacing, line breaks, escapes, the way numbers are written, repeated keys); new parts follow the
// file's own line ending, indent unit and separators. Array items are matched to old items in
// order, never looking back; object entries by key and occurrence. A change that cannot be placed
// without guessing is refused with a message ending "the file is left as it is", and the caller
// leaves the file untouched:
//   - a kept item whose old value has a twin (an item that reads as the same value) written as a
//     different exact number, since which of the two stays cannot be told;
//   - a repeated key that was added to, partly removed or reordered.
//
// A refusal is a `conflict`: the file's text and the edit cannot both be kept.
//
// A caller that knows where the items of an edited array came from states their places
// (`StatedArray`); the renderer then keeps those items' old text instead of matching them. Stated
// places that do not fit the value are the caller's fault and refused as `internal`.
// All functions are pure; the input text must come from `strict_json_check`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "integrations/ordered_json.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {

// One step of a path from the root value.
struct StatedPathStep {
    enum class Kind : std::uint8_t {
        Key,    // the object entry named `key`, which must occur exactly once
        Entry,  // the object entry at position `index`
        Item,   // the array item at position `index`
    };
    Kind kind = Kind::Key;
    std::string key;
    std::size_t index = 0;

    static StatedPathStep key_step(std::string name) { return {Kind::Key, std::move(name), 0}; }
    static StatedPathStep entry_step(std::size_t position) { return {Kind::Entry, {}, position}; }
    static StatedPathStep item_step(std::size_t position) { return {Kind::Item, {}, position}; }
    friend bool operator==(const StatedPathStep&, const StatedPathStep&) = default;
};
using StatedPath = std::vector<StatedPathStep>;

// Where one item of an edited array comes from: old item N of the file's array, or none (new).
using ItemPlace = std::optional<std::size_t>;

// An array of the edited value (named by its path) with one place per item, in item order.
struct StatedArray {
    StatedPath path;
    std::vector<ItemPlace> places;
};

// The new file text, or the refusal.
using RenderResult = Result<std::string>;

// Renders `edited` over the file `old` (no stated arrays).
RenderResult render_json_text(const JsonText& old, const OrderedJson& edited);

// Renders `edited` over `old` as `render_json_text` does, except that a container written afresh
// (one `old` has no text for) that reads as a container of `donor`, its members in any order, is
// written as the donor's text, each of its lines after the first re-indented from the donor line's
// indentation to the one it stands on now. A file's text from before a rewrite so gives back what
// was written in it since `old` (an item the developer added on one line stays on one line, in
// their order). Each part of the donor is taken once.
RenderResult render_json_text_with_donor(const JsonText& old, const OrderedJson& edited, const JsonText& donor);

// Renders `edited` over `old`, keeping the stated arrays' items where their places say. Every
// array inside an item of a stated array must be stated too, every path must lead to an array of
// `edited`, and every stated array must stand over an array of the old text.
RenderResult render_with_stated_arrays(const JsonText& old, const OrderedJson& edited,
                                       const std::vector<StatedArray>& stated);

// The texts of the items of the array `path` names in the file, as written; none when the path
// leads to no array (a missing step, a key that is absent or repeated, another kind of value).
std::optional<std::vector<std::string_view>> find_stated_array(const JsonText& text, const StatedPath& path);

// The leading run of spaces and tabs of `line`.
std::string_view leading_indent(std::string_view line);

// Appends the exact decimal value of every number inside `value` (read from `text` at the spans of
// `node`), in document order, each as "<sign><digits>e<exponent>,": 1.0, 1.00 and 10e-1 all give
// "1e0,"; a number whose exponent does not fit 64 bits gives "as written <text>,".
void exact_value_signature(std::string_view text, const OrderedJson& value, const JsonLayout& node, std::string& out);

}  // namespace kestrune::integrations
