// Internals of the format-keeping renderer (json_layout.hpp), shared by its source files only:
// the state of one render and the steps that write values into it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "integrations/json_layout.hpp"

namespace kestrune::integrations::layout_render {

inline constexpr std::string_view kStatedPlacesMisfit =
    "the stated places of an array's items do not fit the array; the file is left as it is";
inline constexpr std::string_view kAmbiguousTwins =
    "an array holds items that read as the same value and are different exact values, so which of them stays "
    "cannot be told; the file is left as it is";
inline constexpr std::string_view kRepeatedKeyChanged =
    "the key `{}` occurs more than once and was added to, partly removed or reordered; the file is left as it is";
inline constexpr std::string_view kUnstatedOuterArray =
    "an array inside an item of another array was stated and that array was not: it must be stated too; the file "
    "is left as it is";
inline constexpr std::string_view kStatedPathMissing =
    "a stated path does not lead to an array of the edited document; the file is left as it is";
inline constexpr std::string_view kStatedArrayUnused =
    "an array whose items' places were stated does not stand over an original array; the file is left as it is";

// How a value that has no text yet is written: one entry or item per line, indented one unit more
// than `indent` (the indentation of the line its container stands on), or inline on one line.
struct FreshStyle {
    bool multi_line = true;
    std::string indent;
    std::string key_separator;   // inline: between a key and its value
    std::string item_separator;  // inline: after each comma

    static FreshStyle lines(std::string_view indent) { return FreshStyle{true, std::string(indent), {}, {}}; }
    static FreshStyle inline_with(std::string_view key_separator, std::string_view item_separator) {
        return FreshStyle{false, {}, std::string(key_separator), std::string(item_separator)};
    }
};

// A container of the donor text (see `render_json_text_with_donor`), listed on first need.
struct DonorPart {
    const OrderedJson* value = nullptr;
    const JsonLayout* node = nullptr;
    bool taken = false;
};

struct RenderState {
    std::string_view text;  // the old file text
    std::string_view line_ending;
    std::string_view indent_unit;
    bool multi_line = false;  // the old root value spans several lines (or is an empty object)
    // Stated arrays of the edited value, by identity, with their places; `holders` are the stated
    // arrays and every value that holds one, so "holds a stated array" is one lookup.
    std::unordered_map<const OrderedJson*, const std::vector<ItemPlace>*> stated;
    std::unordered_set<const OrderedJson*> holders;
    std::size_t stated_used = 0;
    std::size_t stated_depth = 0;  // stated arrays whose items are being rendered
    std::string out;
    const JsonText* donor = nullptr;
    bool donor_listed = false;
    std::vector<DonorPart> donor_parts;

    void copy(std::size_t from, std::size_t to) { out.append(text.substr(from, to - from)); }
    bool holds_stated(const OrderedJson& value) const { return !holders.empty() && holders.contains(&value); }
};

using Step = Result<void>;

// Writes `edited` in place of the old value `old` standing at `node`. `style_offset` is where the
// style of a value written whole afresh is taken from (see `fresh_style_at`).
Step render_value(RenderState& state, const OrderedJson& edited, const OrderedJson& old, const JsonLayout& node,
                  std::size_t style_offset);
Step render_array(RenderState& state, const OrderedJson& edited, const OrderedJson& old, const JsonLayout& node,
                  std::size_t style_offset);

void render_fresh(RenderState& state, const OrderedJson& value, const FreshStyle& style);

// The style for a value written whole at `offset`: multi-line when only blanks precede it on its
// line (indented as that line), else inline with ": " and " ".
FreshStyle fresh_style_at(const RenderState& state, std::size_t offset);

// The text a new member of a container is written after (following its comma): what follows the
// comma between the last two old members, or, with one old member, what stands between the opening
// bracket or brace and that member.
std::string_view member_separator(std::string_view text, std::size_t open, std::size_t first_start,
                                  std::size_t before_last_end, std::size_t last_start, std::size_t count);

}  // namespace kestrune::integrations::layout_render
