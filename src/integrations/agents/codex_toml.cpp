/*
 * Judges Codex TOML with toml++ but edits it as plain text, so bytes outside an edit survive.
 * Turning the switch on parses the text, asks the tree where `features` stands, maps that position
 * to a byte offset and splices a marked piece in there; the result counts once it parses again and
 * undoing it gives the input back. The undo works from the marks alone, without parsing. The
 * managed block has its own pair of functions, one appending it and one removing it with its
 * separating line ending. No state is kept between calls.
 */
#include "integrations/agents/codex_toml.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "integrations/managed_blocks.hpp"
#include "integrations/text_lines.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

// Turns the parser's exception into an empty result. `error` may be null when the caller needs no
// reason; on success it is left as it was.
std::optional<toml::table> parse(std::string_view text, std::string* error) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& failure) {
        if (error) {
            const auto& begin = failure.source().begin;
            *error = fmt::format("{} (line {}, column {})", failure.description(), begin.line, begin.column);
        }
        return std::nullopt;
    }
}

}  // namespace

std::string escape_toml_basic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where `char` is signed, a UTF-8 byte such as 0xC3 is negative and would pass the `<
        // 0x20` test below; as unsigned it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{:04X}", byte);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string toml_basic_string(std::string_view text) { return fmt::format("\"{}\"", escape_toml_basic(text)); }

std::optional<std::string> toml_parse_error(std::string_view text) {
    std::string error;
    if (parse(text, &error)) return std::nullopt;
    return error;
}

bool codex_hooks_enabled(std::string_view text) {
    auto table = parse(text, nullptr);
    if (!table) return false;
    const toml::table* features = (*table)["features"].as_table();
    if (!features) return false;
    // The typed lookup gives null for a value of another type, so the string in `codex_hooks =
    // "true"` counts as off.
    const auto* value = features->get_as<bool>("codex_hooks");
    return value && value->get();
}

// Also true for `features = 1` or a table made by `[features.x]`, so a true answer does not mean
// that the key can be added there.
bool defines_features(std::string_view text) {
    auto table = parse(text, nullptr);
    return table && table->contains("features");
}

namespace {

// Both marks are written into the developer's file and searched for again by
// `without_switch_edits`. Changing one, even its two leading spaces, would strand edits that files
// already hold.
constexpr std::string_view kAddedMark = "  # added by Kestrune";
constexpr std::string_view kChangedMark = "  # set by Kestrune, was: ";
constexpr std::string_view kSwitchKey = "codex_hooks";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view content_of(std::string_view text, const LineSpan& line) {
    return text.substr(line.begin, line.end - line.begin);
}

// The byte offset in the text of a parser position (1-based line, column in code points, a byte
// order mark not counted); none when the text has no such line.
std::optional<std::size_t> offset_of(std::string_view text, const std::vector<LineSpan>& lines,
                                     const toml::source_position& at) {
    if (at.line == 0 || at.line > lines.size()) return std::nullopt;
    std::size_t offset = lines[at.line - 1].begin;
    if (at.line == 1 && text.starts_with(kByteOrderMark)) offset += kByteOrderMark.size();
    // Each step passes one lead byte and then its UTF-8 continuation bytes (10xxxxxx). In `é = 1`,
    // column 3 is byte offset 3, since `é` takes two bytes.
    for (std::size_t column = 1; column < at.column && offset < text.size(); ++column) {
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    }
    return offset;
}

std::string_view leading_blanks(std::string_view line) {
    // On a line of blanks alone the search returns npos, and `min` caps the length at the whole
    // line.
    return line.substr(0, std::min(line.size(), line.find_first_not_of(" \t")));
}

bool names_features(std::string_view key) {
    key = util::text::trim_ascii(key);
    return key == "features" || key == "\"features\"" || key == "'features'";
}

// The text with `line` changed to `changed`, marked with the line as it was.
std::string with_changed_line(std::string_view text, const LineSpan& line, std::string_view changed) {
    std::string out(text.substr(0, line.begin));
    // The old line follows the mark, and its line ending is copied after it: `codex_hooks = false`
    // becomes `codex_hooks = true  # set by Kestrune, was: codex_hooks = false`.
    out.append(changed).append(kChangedMark).append(content_of(text, line));
    out.append(text.substr(line.end));
    return out;
}

// The text with `added` (a marked line of its own) put in at `offset`, the start of a line or the
// end of a last line that has no line ending.
std::string with_added_line(std::string_view text, std::size_t offset, std::string_view added) {
    const std::string ending(line_ending_of(text));
    std::string out(text.substr(0, offset));
    // A last line without an ending, such as a final `[features]`, needs one before the new line,
    // and none is put after it, so the text stays unended. `without_switch_edits` takes that
    // missing ending as the sign to remove the one put in here.
    const bool after_unended_line = offset == text.size() && !text.empty() && text.back() != '\n';
    if (after_unended_line) out += ending;
    out.append(added).append(kAddedMark);
    if (!after_unended_line) out += ending;
    out.append(text.substr(offset));
    return out;
}

// The developer's `features` with the switch on, before it is checked.
std::expected<DeveloperSwitch, std::string> switched(std::string_view text, const toml::table& root) {
    const toml::node* node = root.get("features");
    if (!node) return DeveloperSwitch{std::string(text), true};
    const toml::table* features = node->as_table();
    if (!features) return std::unexpected("its `features` is not a table");
    const std::vector<LineSpan> lines = line_spans(text);
    if (const toml::node* value = features->get(kSwitchKey)) {
        const auto* flag = value->as_boolean();
        if (!flag) return std::unexpected("its `features.codex_hooks` is not true or false");
        if (flag->get()) return DeveloperSwitch{std::string(text), false};
        const auto begin = offset_of(text, lines, value->source().begin);
        const auto end = offset_of(text, lines, value->source().end);
        // An empty error means that the place for the edit could not be found;
        // `with_developer_switch_on` replaces it with its general sentence, while a worded error
        // reaches the caller as it is.
        if (!begin || !end || value->source().begin.line != value->source().end.line) return std::unexpected("");
        const LineSpan& line = lines[value->source().begin.line - 1];
        // What stands around the value is copied, a trailing comment included: `codex_hooks =
        // false # off` gives `codex_hooks = true # off` ahead of the mark.
        std::string changed(text.substr(line.begin, *begin - line.begin));
        changed.append("true").append(text.substr(*end, line.end - *end));
        return DeveloperSwitch{with_changed_line(text, line, changed), false};
    }
    const toml::source_region& where = features->source();
    const auto begin = offset_of(text, lines, where.begin);
    if (!begin) return std::unexpected("");
    if (features->is_inline()) {
        // `{ … }`: the key goes in before the closing brace, on the brace's line.
        const auto close = offset_of(text, lines, where.end);
        if (!close || *close == 0 || text[*close - 1] != '}') return std::unexpected("");
        const LineSpan& line = lines[where.end.line - 1];
        const std::size_t brace = *close - 1;
        // `last` backs over the blanks before the brace so that the comma lands next to the last
        // value: `{ a = 1 }` becomes `{ a = 1, codex_hooks = true }`. An empty `{}` or `{ }` takes
        // the key without a comma.
        std::size_t last = brace;
        while (last > line.begin && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
        // With nothing but blanks before the brace, this line does not show whether a comma is
        // needed.
        if (last == line.begin) return std::unexpected("");
        std::string changed(text.substr(line.begin, last - line.begin));
        if (text[last - 1] == '{') {
            changed.append(" codex_hooks = true ");
        } else {
            changed.append(", codex_hooks = true").append(text.substr(last, brace - last));
        }
        changed.append(text.substr(brace, line.end - brace));
        return DeveloperSwitch{with_changed_line(text, line, changed), false};
    }
    const LineSpan& first = lines[where.begin.line - 1];
    if (text[*begin] == '[') {
        // A `[features]` header takes the key on the line after it; a table made only by headers
        // such as `[features.x]` can still be given its own `[features]` after them.
        const std::size_t close = text.find(']', *begin);
        if (close == std::string_view::npos || close > first.end) return std::unexpected("");
        if (!names_features(text.substr(*begin + 1, close - *begin - 1))) return DeveloperSwitch{std::string(text), true};
        const std::string added = fmt::format("{}{} = true", leading_blanks(content_of(text, first)), kSwitchKey);
        return DeveloperSwitch{with_added_line(text, first.next, added), false};
    }
    // Dotted keys at the root: one more goes in before the first of them.
    const std::string added = fmt::format("{}features.{} = true", leading_blanks(content_of(text, first)), kSwitchKey);
    // A root key cannot stand below a table header, so a line put in right above one belongs to
    // the root table too.
    return DeveloperSwitch{with_added_line(text, first.begin, added), false};
}

// The table without `features.codex_hooks`.
toml::table without_switch(toml::table table) {
    // `table` is a copy, so the caller's tree keeps its switch. Indexing a toml++ table adds no
    // missing key, and a tree without `features` comes back unchanged.
    if (toml::table* features = table["features"].as_table()) features->erase(kSwitchKey);
    return table;
}

}  // namespace

std::expected<DeveloperSwitch, std::string> with_developer_switch_on(std::string_view text) {
    auto before = parse(text, nullptr);
    if (!before) return std::unexpected("it is not TOML");
    auto edit = switched(text, *before);
    // The edit must set the switch and nothing else, and be one the disconnect can take back.
    if (edit && (edit->needs_table || edit->text == text)) return edit;
    if (edit) {
        auto after = parse(edit->text, nullptr);
        // The edit must parse, read as switched on, equal the old tree once the switch is left out
        // of both, and be undone to the exact input. The last test refuses a text whose own lines
        // already look like an edit, because the undo would rewrite those as well.
        if (after && codex_hooks_enabled(edit->text) && without_switch(*after) == without_switch(*before) &&
            without_switch_edits(edit->text) == text) {
            return edit;
        }
    } else if (!edit.error().empty()) {
        return edit;
    }
    return std::unexpected("Kestrune cannot turn on `codex_hooks` in its `features` without changing anything else");
}

std::string without_switch_edits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::vector<LineSpan> lines = line_spans(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineSpan& line = lines[i];
        const std::string_view content = content_of(text, line);
        // Everything after the first mark is the former line, so the part before it is dropped and
        // the line's ending put back.
        if (const std::size_t mark = content.find(kChangedMark); mark != std::string_view::npos) {
            out.append(content.substr(mark + kChangedMark.size()));
            out.append(text.substr(line.end, line.next - line.end));
            continue;
        }
        // With the mark cut off, the rest must be exactly an inserted key; a marked line that
        // holds something else is kept.
        const std::string_view key =
            content.ends_with(kAddedMark) ? util::text::trim_ascii(content.substr(0, content.size() - kAddedMark.size()))
                                          : std::string_view();
        if (key == "codex_hooks = true" || key == "features.codex_hooks = true") {
            // A last line without a line ending takes the one before it along.
            if (line.next == line.end && i > 0) out.resize(out.size() - (lines[i - 1].next - lines[i - 1].end));
            continue;
        }
        out.append(text.substr(line.begin, line.next - line.begin));
    }
    return out;
}

std::string without_managed_block(std::string_view text) {
    std::string current(text);
    // Each pass removes one block. The spans are computed anew because the erase shifts the
    // offsets behind it.
    while (auto block = find_hash_managed_block(current)) {
        const std::vector<LineSpan> lines = line_spans(current);
        // By default just the block's lines go. When text follows a block at index 1, a blank line
        // above it is kept: `with_managed_block` puts no separator into an empty text, so that
        // line is not its own.
        std::size_t begin = lines[block->first].begin;
        const std::size_t end = lines[block->second].next;
        // For `a`, a line feed and the block, `begin` is 1 and `a` is left. Had `a` its own line
        // feed, the line before the block is empty, `begin` is 2 and that line feed stays.
        if (end == current.size() && block->first > 0) {
            begin = lines[block->first - 1].end;
        } else if (block->first > 1 && lines[block->first - 1].begin == lines[block->first - 1].end) {
            // The developer wrote on after the block: the blank line it was put after goes with it.
            begin = lines[block->first - 1].begin;
        }
        current.erase(begin, end - begin);
    }
    return current;
}

std::string with_managed_block(std::string_view text, std::string_view block) {
    const std::string_view ending = line_ending_of(text);
    std::string out(text);
    // Put in even when the text already ends with a line ending, which then shows as a blank line.
    // `without_managed_block` counts on exactly one separator.
    if (!out.empty()) out += ending;
    out += with_line_ending(block, ending);
    return out;
}

}  // namespace kestrune::integrations::agents
