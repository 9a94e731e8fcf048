/*
 * Writes an edited JSON value over its old text so that unchanged parts keep their bytes, blanks
 * and comments. Rendering walks the edited value, the old value and the old layout together: equal
 * values are copied, changed objects and arrays are merged member by member, and the rest is
 * written new in the style found around it. One RenderState goes through the whole walk with the
 * output, the detected style, the donor's parts and the stated arrays. Stated arrays are known by
 * their address in the edited value, so they are resolved before the walk and that value must not
 * move or change until it ends. Two further functions read a parsed text without rendering: one
 * finds an array's item texts, the other notes its numbers exactly.
 */
#include "integrations/json_layout.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "integrations/json_layout_render.hpp"
#include "util/json/writer.hpp"

namespace kestrune::integrations {

namespace layout_render {
namespace {

// An object's entries by key: the positions of each key's occurrences, in order.
using KeyPositions = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// The map's keys are views into `entries`, so it must not outlive that object. Positions are added
// in rising order, and the callers rely on it for the first occurrence and for a binary search.
// Keys a, b, a give a: 0, 2 and b: 1.
KeyPositions positions_by_key(const OrderedJson::Object& entries) {
    KeyPositions positions;
    positions.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) positions[entries[i].key].push_back(i);
    return positions;
}

// A repeated key may only keep its occurrences in place, each changed or not; adding one, removing
// some but not all, or moving a value to another occurrence cannot be told from the text.
Step check_repeated_keys(const OrderedJson::Object& edited, const OrderedJson::Object& old, const KeyPositions& in_old,
                         const KeyPositions& in_edited) {
    for (std::size_t i = 0; i < edited.size(); ++i) {
        const std::vector<std::size_t>& mine = in_edited.at(edited[i].key);
        if (mine.front() != i) continue;  // each key once, at its first occurrence
        // A key the old object lacks may come in any number, and a key removed altogether is never
        // looked at, so both pass.
        auto found = in_old.find(edited[i].key);
        if (found == in_old.end()) continue;
        const std::vector<std::size_t>& theirs = found->second;
        // With one occurrence on each side there is nothing to mix up, so any change of value is
        // fine.
        if (theirs.size() == 1 && mine.size() == 1) continue;
        bool fits = theirs.size() == mine.size();
        for (std::size_t j = 0; fits && j < mine.size(); ++j) {
            const OrderedJson& value = edited[mine[j]].value;
            if (value == old[theirs[j]].value) continue;
            // A changed value must not equal another old occurrence, or it could be a move. From
            // old values 1, 2 the edit 1, 5 passes, while 2, 1 fails at the first value because 2
            // stood at the second place.
            for (std::size_t k = 0; fits && k < theirs.size(); ++k) {
                if (k != j && value == old[theirs[k]].value) fits = false;
            }
        }
        if (!fits) return fail(AppError::conflict(fmt::format(fmt::runtime(kRepeatedKeyChanged), edited[i].key)));
    }
    return {};
}

// The whole line holding `offset`, without its line feed.
std::string_view line_at(std::string_view text, std::size_t offset) {
    // At offset 0 there is no earlier character, and 0 - 1 would wrap round and search the whole
    // text.
    const std::size_t feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    const std::size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// Both values must be objects and the layout's entries must run parallel to the old ones;
// render_value checks this before calling. Members come out in the edited order, each taking its
// key text and the gap before it from its old place if it had one. A removed member is simply not
// visited, so its text and the gap before it, with any comment there, go away.
Step render_object(RenderState& state, const OrderedJson& edited_value, const OrderedJson& old_value,
                   const JsonLayout& node) {
    const OrderedJson::Object& edited = *edited_value.as_object();
    const OrderedJson::Object& old = *old_value.as_object();
    if (edited.empty()) {
        state.out += "{}";
        return {};
    }
    const KeyPositions in_old = positions_by_key(old);
    const KeyPositions in_edited = positions_by_key(edited);
    if (auto checked = check_repeated_keys(edited, old, in_old, in_edited); !checked) return checked;

    // An empty object shows no style of its own, so the file as a whole decides between lines and
    // one line. The old braces are not copied, so a comment between them is lost.
    if (old.empty()) {
        render_fresh(state, edited_value,
                     state.multi_line ? FreshStyle::lines(leading_indent(line_at(state.text, node.start)))
                                      : FreshStyle::inline_with(":", ""));
        return {};
    }

    const std::size_t count = old.size();
    // With two or more members the gap between the last two is the model for new ones; with one,
    // it is the gap after the opening brace. The 0 passed as the end of the member before last is
    // not read in that case.
    const std::string_view separator =
        member_separator(state.text, node.start, node.entries[0].key_start,
                         count >= 2 ? node.entries[count - 2].value.end : 0, node.entries[count - 1].key_start, count);
    FreshStyle style;
    std::string_view new_key_separator;
    if (const std::size_t feed = separator.rfind('\n'); feed != std::string_view::npos) {
        style = FreshStyle::lines(separator.substr(feed + 1));
        new_key_separator = ": ";
    } else {
        // On one line the last member also gives the spacing around the colon, so new keys after
        // "a" : 1 get " : ". A slash there can only belong to a comment, which must not be
        // repeated for new members.
        const JsonLayout::Entry& last = node.entries[count - 1];
        new_key_separator = state.text.substr(last.key_end, last.value.start - last.key_end);
        if (new_key_separator.find('/') != std::string_view::npos) new_key_separator = ": ";
        style = FreshStyle::inline_with(new_key_separator, separator);
    }

    // Copies the brace and what follows it up to the first old key. Whichever member now comes
    // first stands after it, which is why the loop adds no gap for i == 0.
    state.copy(node.start, node.entries[0].key_start);
    for (std::size_t i = 0; i < edited.size(); ++i) {
        const OrderedJson::Entry& entry = edited[i];
        // The n-th occurrence of a key takes the n-th occurrence of that key in the old object.
        const std::vector<std::size_t>& mine = in_edited.at(entry.key);
        // For a key at edited positions 0 and 2, i = 2 gives occurrence 1, the second one.
        const auto occurrence = static_cast<std::size_t>(std::lower_bound(mine.begin(), mine.end(), i) - mine.begin());
        std::optional<std::size_t> from;
        if (auto found = in_old.find(entry.key); found != in_old.end() && occurrence < found->second.size()) {
            from = found->second[occurrence];
        }
        if (i > 0) {
            // The old gap already contains the comma. The first old member has none before it, so
            // when it moves further back it gets a new comma and separator like an added member.
            if (from && *from >= 1) {
                state.copy(node.entries[*from - 1].value.end, node.entries[*from].key_start);
            } else {
                state.out += ',';
                state.out += separator;
            }
        }
        if (from) {
            const JsonLayout::Entry& place = node.entries[*from];
            state.copy(place.key_start, place.value.start);
            // The key's start is passed as the style offset because the value itself seldom stands
            // first on its line; the blanks before the key tell the indentation.
            if (auto r = render_value(state, entry.value, old[*from].value, place.value, place.key_start); !r) return r;
        } else {
            util::json::append_quoted(state.out, entry.key);
            state.out += new_key_separator;
            render_fresh(state, entry.value, style);
        }
    }
    // The tail after the last old value is copied even if that member was removed or moved, since
    // it holds the line break and the closing brace.
    state.copy(node.entries[count - 1].value.end, node.end);
    return {};
}

// Every container of the donor text but its root, in document order.
void list_donor_parts(const OrderedJson& value, const JsonLayout& node, std::vector<DonorPart>& parts) {
    if (const auto* items = value.as_array()) {
        for (std::size_t i = 0; i < items->size(); ++i) {
            const OrderedJson& item = (*items)[i];
            if (item.as_array() || item.as_object()) parts.push_back({&item, &node.items[i], false});
            list_donor_parts(item, node.items[i], parts);
        }
    } else if (const auto* entries = value.as_object()) {
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const OrderedJson& member = (*entries)[i].value;
            if (member.as_array() || member.as_object()) parts.push_back({&member, &node.entries[i].value, false});
            list_donor_parts(member, node.entries[i].value, parts);
        }
    }
}

// The donor's text of `part`, its later lines moved from the indentation of the line it starts on
// to `indent`, with the file's line ending; none when a later line stands left of where its first
// line is indented (the text cannot be moved without guessing).
std::optional<std::string> moved_donor_text(std::string_view text, const JsonLayout& part, std::string_view indent,
                                            std::string_view line_ending) {
    // With base "  " and indent "    ", a later line starting with four blanks ends up with six:
    // the base is cut off and the new indentation put in its place. The first line is not
    // indented, since it continues the line already being written.
    const std::string_view written = text.substr(part.start, part.end - part.start);
    if (written.find('\n') == std::string_view::npos) return std::string(written);
    const std::string_view base = leading_indent(line_at(text, part.start));
    std::string moved;
    std::size_t begin = 0;
    for (bool first = true;; first = false) {
        const std::size_t feed = written.find('\n', begin);
        std::string_view line = written.substr(begin, feed == std::string_view::npos ? std::string_view::npos : feed - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!first) {
            // The prefix is compared by bytes, so a tab does not match blanks, and an empty line
            // inside an indented part also ends the attempt.
            if (!line.starts_with(base)) return std::nullopt;
            moved += line_ending;
            moved += indent;
            line.remove_prefix(base.size());
        }
        moved += line;
        if (feed == std::string_view::npos) return moved;
        begin = feed + 1;
    }
}

// Writes `value` as the donor's text of a part that reads as it, when there is one not yet taken.
bool render_from_donor(RenderState& state, const OrderedJson& value) {
    if (!state.donor || (!value.as_array() && !value.as_object())) return false;
    // The list is built once, when the first new array or object is written, so a render that
    // needs none does not walk the donor.
    if (!state.donor_listed) {
        state.donor_listed = true;
        list_donor_parts(state.donor->value(), state.donor->layout(), state.donor_parts);
    }
    for (DonorPart& part : state.donor_parts) {
        // Member order is ignored in the comparison, and the donor's order is what gets written.
        // Marking a part as taken lets two equal values use two separate donor parts, in document
        // order.
        if (part.taken || !same_in_any_member_order(value, *part.value)) continue;
        const std::size_t feed = state.out.rfind('\n');
        // The target indentation is that of the output's current last line, where the part will
        // begin. A part that cannot be moved there stays free, and the next equal one is tried.
        const std::string_view line = std::string_view(state.out).substr(feed == std::string::npos ? 0 : feed + 1);
        auto moved = moved_donor_text(state.donor->text(), *part.node, leading_indent(line), state.line_ending);
        if (!moved) continue;
        part.taken = true;
        state.out += *moved;
        return true;
    }
    return false;
}

}  // namespace

Step render_value(RenderState& state, const OrderedJson& edited, const OrderedJson& old, const JsonLayout& node,
                  std::size_t style_offset) {
    // Arrays find out whether they are unchanged while matching their items, which compares them
    // anyway; comparing the whole array first would walk it twice.
    if (edited.as_array() && old.as_array() && node.items.size() == old.as_array()->size()) {
        return render_array(state, edited, old, node, style_offset);
    }
    // A value with a stated array inside is not copied whole even when it is equal: its items have
    // to be matched by their stated places, and render_over fails if a stated array was left
    // unused.
    if (!state.holds_stated(edited) && edited == old) {
        state.copy(node.start, node.end);
        return {};
    }
    // The layout must have as many entries as the old object, because render_object indexes both
    // with the same positions. A change of type, such as a number turned into an object, falls
    // through to new text.
    if (edited.as_object() && old.as_object() && node.entries.size() == old.as_object()->size()) {
        return render_object(state, edited, old, node);
    }
    render_fresh(state, edited, fresh_style_at(state, style_offset));
    return {};
}

// The donor is asked again at every level, so when the whole value is not in it, an inner array or
// object may still be written with the donor's text.
void render_fresh(RenderState& state, const OrderedJson& value, const FreshStyle& style) {
    if (render_from_donor(state, value)) return;
    const auto* items = value.as_array();
    const auto* entries = value.as_object();
    if (!items && !entries) {
        append_json_scalar(state.out, value);
        return;
    }
    const char open = items ? '[' : '{';
    const char close = items ? ']' : '}';
    const std::size_t count = items ? items->size() : entries->size();
    state.out += open;
    if (count == 0) {
        state.out += close;
        return;
    }
    // style.indent belongs to the line the container starts on. With an indent of two blanks and a
    // unit of two, the members stand at four and the closing bracket goes back to two. A one-line
    // style is handed down unchanged.
    FreshStyle inner = style;
    if (style.multi_line) inner.indent = style.indent + std::string(state.indent_unit);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            state.out += ',';
            if (!style.multi_line) state.out += style.item_separator;
        }
        if (style.multi_line) {
            state.out += state.line_ending;
            state.out += inner.indent;
        }
        if (items) {
            render_fresh(state, (*items)[i], inner);
        } else {
            util::json::append_quoted(state.out, (*entries)[i].key);
            state.out += style.multi_line ? std::string_view(": ") : std::string_view(style.key_separator);
            render_fresh(state, (*entries)[i].value, inner);
        }
    }
    if (style.multi_line) {
        state.out += state.line_ending;
        state.out += style.indent;
    }
    state.out += close;
}

// A place with only blanks before it on its line gets new text over several lines with that
// indentation; any other gets it on one line. For {"a": 1} the text before the key is "{", so the
// new value stays on that line. Offset 0 has nothing before it and counts as lines without
// indentation.
FreshStyle fresh_style_at(const RenderState& state, std::size_t offset) {
    const std::size_t feed = offset == 0 ? std::string_view::npos : state.text.rfind('\n', offset - 1);
    const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view before = state.text.substr(begin, offset - begin);
    if (before.find_first_not_of(" \t") == std::string_view::npos) return FreshStyle::lines(before);
    return FreshStyle::inline_with(": ", " ");
}

namespace {

// A separator copied from a file with comments would copy the comment onto every new member: only
// the last line's break and indentation (or, on one line, the leading blanks) are kept.
std::string_view without_comments(std::string_view separator) {
    // The text between two members holds no strings, so a slash in it means a comment.
    if (separator.find('/') == std::string_view::npos) return separator;
    std::size_t begin = 0;
    if (const std::size_t feed = separator.rfind('\n'); feed != std::string_view::npos) {
        begin = feed > 0 && separator[feed - 1] == '\r' ? feed - 1 : feed;
    }
    const std::size_t indent_from = separator.find_first_not_of("\r\n", begin);
    const std::size_t end = indent_from == std::string_view::npos ? separator.size()
                                                                   : separator.find_first_not_of(" \t", indent_from);
    return separator.substr(begin, (end == std::string_view::npos ? separator.size() : end) - begin);
}

}  // namespace

// The offsets count from the start of the whole text, and `count` must be at least 1. The comma is
// not part of the result, so callers write it themselves: {"a": 1, "b": 2} gives one blank. The
// result is a view into the text.
std::string_view member_separator(std::string_view text, std::size_t open, std::size_t first_start,
                                  std::size_t before_last_end, std::size_t last_start, std::size_t count) {
    if (count == 1) return without_comments(text.substr(open + 1, first_start - open - 1));
    const std::string_view gap = text.substr(before_last_end, last_start - before_last_end);
    const std::size_t comma = gap.find(',');
    return comma == std::string_view::npos ? std::string_view() : without_comments(gap.substr(comma + 1));
}

}  // namespace layout_render

namespace {

using namespace layout_render;

// The line ending new lines get: CRLF as soon as the file uses it anywhere.
std::string_view detect_line_ending(std::string_view text) {
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// The indent unit is decided by the first indented line: four spaces or one tab are kept, any
// other indentation gives two spaces.
std::string_view detect_indent_unit(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view indent = leading_indent(text.substr(begin, end - begin));
        if (!indent.empty()) {
            if (indent == "    ") return "    ";
            if (indent == "\t") return "\t";
            return "  ";
        }
        begin = end + 1;
    }
    return "  ";
}

// The array a stated path leads to in the edited value, recording every value on the way as a
// holder of a stated array.
const OrderedJson* resolve_stated_array(const OrderedJson& root, const StatedPath& path,
                                        std::unordered_set<const OrderedJson*>& holders) {
    const OrderedJson* at = &root;
    // The walked values are collected here and become holders only once the path has ended at an
    // array, so a path that fails adds none.
    std::vector<const OrderedJson*> walked{at};
    for (const StatedPathStep& step : path) {
        const OrderedJson* next = nullptr;
        if (step.kind == StatedPathStep::Kind::Item) {
            if (const auto* items = at->as_array(); items && step.index < items->size()) next = &(*items)[step.index];
        } else if (const auto* entries = at->as_object()) {
            if (step.kind == StatedPathStep::Kind::Entry) {
                if (step.index < entries->size()) next = &(*entries)[step.index].value;
            } else {
                for (const auto& entry : *entries) {
                    if (entry.key != step.key) continue;
                    if (next) return nullptr;  // repeated: which one is meant cannot be told
                    next = &entry.value;
                }
            }
        }
        // Covers an index past the end, an absent key and a step that does not suit the container
        // it meets.
        if (!next) return nullptr;
        at = next;
        walked.push_back(at);
    }
    if (!at->as_array()) return nullptr;
    holders.insert(walked.begin(), walked.end());
    return at;
}

// Every array-index step must run through an array that is itself stated: items are matched by
// their stated places there, so an unstated outer array would leave the inner one's old array
// undetermined.
bool outer_arrays_stated(const std::vector<StatedArray>& stated) {
    for (const StatedArray& array : stated) {
        for (std::size_t i = 0; i < array.path.size(); ++i) {
            if (array.path[i].kind != StatedPathStep::Kind::Item) continue;
            const bool found = std::any_of(stated.begin(), stated.end(), [&](const StatedArray& other) {
                // The stated array must have exactly the first i steps as its path. For key
                // "hooks", item 0, key "args", the item step is at i = 1, so an array stated with
                // the path "hooks" alone is required. The order of the list does not matter.
                return other.path.size() == i && std::equal(other.path.begin(), other.path.end(), array.path.begin());
            });
            if (!found) return false;
        }
    }
    return true;
}

// The state comes by value with the donor or the stated arrays already set; the style is filled in
// here. It keeps views into the old text, which must live until the result is built.
RenderResult render_over(const JsonText& old, const OrderedJson& edited, RenderState state) {
    const std::string_view text = old.text();
    const JsonLayout& root = old.layout();
    state.text = text;
    state.line_ending = detect_line_ending(text);
    state.indent_unit = detect_indent_unit(text);
    const auto* root_object = old.value().as_object();
    // Only breaks inside the root count, not those around it. An empty root object is treated as
    // multi-line, so its first members get lines of their own.
    state.multi_line = text.substr(root.start, root.end - root.start).find('\n') != std::string_view::npos ||
                       (root_object && root_object->empty());
    state.out.reserve(text.size() + 256);
    state.copy(0, root.start);
    if (auto r = render_value(state, edited, old.value(), root, root.start); !r) return fail(std::move(r.error()));
    // A stated array that was never used means its places had no effect on the text, so the result
    // is refused rather than returned.
    if (state.stated_used != state.stated.size()) return fail(AppError::internal(std::string(kStatedArrayUnused)));
    state.copy(root.end, text.size());
    return std::move(state.out);
}

// The exact decimal reading of one number as written; none when its exponent does not fit.
std::optional<std::string> exact_number(std::string_view written) {
    std::string_view t = written;
    const bool negative = t.starts_with('-');
    if (negative) t.remove_prefix(1);
    std::int64_t exponent = 0;
    if (const std::size_t e = t.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view digits = t.substr(e + 1);
        bool minus = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            minus = digits[0] == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty()) return std::nullopt;
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // Keeps the magnitude within the signed range, so that the negation below cannot overflow.
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        exponent = minus ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        t = t.substr(0, e);
    }
    const std::size_t point = t.find('.');
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    std::string digits(t.substr(0, point));
    digits += fraction;
    const std::size_t last = digits.find_last_not_of('0');
    const std::size_t trailing = last == std::string::npos ? digits.size() : digits.size() - last - 1;
    digits.resize(digits.size() - trailing);
    // Each trailing zero cut off raises the exponent by one and each fraction digit lowers it by
    // one. For "1.50" the digits are 150, one zero goes and two fraction digits count, which gives
    // 15 and 0 + 1 - 2 = -1.
    if (__builtin_add_overflow(exponent, static_cast<std::int64_t>(trailing), &exponent) ||
        __builtin_sub_overflow(exponent, static_cast<std::int64_t>(fraction.size()), &exponent)) {
        return std::nullopt;
    }
    digits.erase(0, digits.find_first_not_of('0') == std::string::npos ? digits.size() : digits.find_first_not_of('0'));
    // A zero has no digits left, so its exponent is set to 0 and "0.00" and "0e7" both give "e0,".
    // The sign is kept, so "-0" gives "-e0," and differs from "0".
    if (digits.empty()) exponent = 0;
    return fmt::format("{}{}e{},", negative ? "-" : "", digits, exponent);
}

}  // namespace

RenderResult render_json_text(const JsonText& old, const OrderedJson& edited) { return render_over(old, edited, {}); }

RenderResult render_json_text_with_donor(const JsonText& old, const OrderedJson& edited, const JsonText& donor) {
    RenderState state;
    state.donor = &donor;
    return render_over(old, edited, std::move(state));
}

RenderResult render_with_stated_arrays(const JsonText& old, const OrderedJson& edited,
                                       const std::vector<StatedArray>& stated) {
    if (!outer_arrays_stated(stated)) return fail(AppError::internal(std::string(kUnstatedOuterArray)));
    RenderState state;
    for (const StatedArray& array : stated) {
        const OrderedJson* resolved = resolve_stated_array(edited, array.path, state.holders);
        if (!resolved) return fail(AppError::internal(std::string(kStatedPathMissing)));
        // Keyed by the array's address in `edited`, with a pointer to the places in `stated`; both
        // arguments must stay as they are until render_over returns.
        state.stated.emplace(resolved, &array.places);
    }
    return render_over(old, edited, std::move(state));
}

// Follows the path through the value and its layout in step, since the value tells which child is
// meant and the layout where its text stands. A key that occurs twice gives none, as in
// resolve_stated_array. The item texts are views into `text`, without the commas and blanks
// between them.
std::optional<std::vector<std::string_view>> find_stated_array(const JsonText& text, const StatedPath& path) {
    const OrderedJson* value = &text.value();
    const JsonLayout* node = &text.layout();
    for (const StatedPathStep& step : path) {
        std::optional<std::size_t> position;
        if (step.kind == StatedPathStep::Kind::Item) {
            if (const auto* items = value->as_array(); items && step.index < items->size()) position = step.index;
            if (!position) return std::nullopt;
            value = &(*value->as_array())[*position];
            node = &node->items[*position];
            continue;
        }
        const auto* entries = value->as_object();
        if (!entries) return std::nullopt;
        if (step.kind == StatedPathStep::Kind::Entry) {
            if (step.index < entries->size()) position = step.index;
        } else {
            for (std::size_t i = 0; i < entries->size(); ++i) {
                if ((*entries)[i].key != step.key) continue;
                if (position) return std::nullopt;
                position = i;
            }
        }
        if (!position) return std::nullopt;
        value = &(*entries)[*position].value;
        node = &node->entries[*position].value;
    }
    if (!value->as_array()) return std::nullopt;
    std::vector<std::string_view> texts;
    texts.reserve(node->items.size());
    for (const JsonLayout& item : node->items) texts.push_back(std::string_view(text.text()).substr(item.start, item.end - item.start));
    return texts;
}

std::string_view leading_indent(std::string_view line) {
    const std::size_t end = line.find_first_not_of(" \t");
    return line.substr(0, end == std::string_view::npos ? line.size() : end);
}

// Adds the numbers in document order and nothing for keys, strings or other scalars, so equal
// signatures say only that the numbers agree. The value and its layout must come from the same
// text. [1.0, {"a": 20}] gives "1e0,2e1,".
void exact_value_signature(std::string_view text, const OrderedJson& value, const JsonLayout& node, std::string& out) {
    if (const auto* items = value.as_array()) {
        for (std::size_t i = 0; i < items->size() && i < node.items.size(); ++i) {
            exact_value_signature(text, (*items)[i], node.items[i], out);
        }
        return;
    }
    if (const auto* entries = value.as_object()) {
        for (std::size_t i = 0; i < entries->size() && i < node.entries.size(); ++i) {
            exact_value_signature(text, (*entries)[i].value, node.entries[i].value, out);
        }
        return;
    }
    if (!value.as_number()) return;
    const std::string_view written = text.substr(node.start, node.end - node.start);
    if (auto exact = exact_number(written)) {
        out += *exact;
    } else {
        // When the exponent does not fit, the spelling itself is recorded, so such a number
        // matches only one written the same way.
        out += "as written ";
        out += written;
        out += ',';
    }
}

}  // namespace kestrune::integrations
