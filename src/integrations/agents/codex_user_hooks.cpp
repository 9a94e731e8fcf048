/*
 * Builds the user-hook part of Codex's config as text and returns it without touching the disk.
 * `emit_codex_hooks` checks the existing TOML, cuts out the old fenced block, decides which text
 * carries the switch, renders the hooks, places the block and parses the result before returning
 * it. Two further functions take the `[features]` switch out of the fenced block or put it back,
 * and they depend on the line layout that `codex_hook_entries` writes. Fences are compared as
 * whole trimmed lines.
 */
#include "integrations/agents/codex_user_hooks.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "integrations/agents/codex_toml.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/text_lines.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

// The fences are also looked for in files written earlier, so with another text here an old block
// would go unrecognised and stay beside the new one.
constexpr std::string_view kFenceStart = "# kestrune:start";
constexpr std::string_view kFenceEnd = "# kestrune:end";
constexpr std::string_view kSwitchLine = "codex_hooks = true";

// `trigger` is compared with a hook's `trigger_event`, and `native` becomes the table name under
// `hooks`.
struct CodexEvent {
    std::string_view trigger;
    std::string_view native;
    std::string_view default_matcher;  // empty: none
};
// Two triggers share `PreToolUse`; `pre_shell_execution` differs by its default matcher. The array
// size must equal the number of rows, as a missing row would be an empty entry that matches an
// empty trigger.
constexpr std::array<CodexEvent, 6> kEvents = {{
    {"session_start", "SessionStart", ""},
    {"user_prompt_submit", "UserPromptSubmit", ""},
    {"pre_tool_use", "PreToolUse", ""},
    {"pre_shell_execution", "PreToolUse", "^Bash$"},
    {"post_tool_use", "PostToolUse", ""},
    {"stop", "Stop", ""},
}};

// The result points into the constant table and needs no freeing. It is null for an unknown
// trigger, and `codex_hook_entries` skips such a hook.
const CodexEvent* event_of(std::string_view trigger) {
    for (const CodexEvent& event : kEvents) {
        if (event.trigger == trigger) return &event;
    }
    return nullptr;
}

std::string_view trimmed(std::string_view line) { return util::text::trim_ascii(line); }

// The text without the old fenced block; each kept line ends with a line feed.
Result<std::string> strip_fenced_block(std::string_view existing) {
    // An unpaired fence leaves no certain border between generated and hand-written lines, so an
    // end outside a block, a start inside one and a missing end each return a conflict instead of
    // text. Several well-formed blocks are all removed.
    std::string kept;
    bool inside = false;
    for (std::string_view line : split_lines(existing)) {
        const std::string_view fence = trimmed(line);
        if (fence == kFenceEnd) {
            if (!inside) {
                return fail(AppError::conflict(fmt::format(
                    "Codex config has unmatched '{}' fence; refusing to strip — fix the file manually", kFenceEnd)));
            }
            inside = false;
        } else if (fence == kFenceStart) {
            if (inside) {
                return fail(AppError::conflict(fmt::format(
                    "Codex config has nested or unterminated '{}' fences; refusing to strip — fix the file manually",
                    kFenceStart)));
            }
            inside = true;
        } else if (!inside) {
            kept.append(line);
            kept.push_back('\n');
        }
    }
    if (inside) {
        return fail(AppError::conflict(fmt::format(
            "Codex config has unterminated '{}' fence; refusing to strip — fix the file manually", kFenceStart)));
    }
    return kept;
}

bool is_switch_line(std::string_view line) {
    std::string_view rest = trimmed(line);
    if (!rest.starts_with("codex_hooks")) return false;
    // What follows the name tells the key from longer ones: `codex_hooks_x = 1` leaves `_x = 1`
    // and is refused, while `codex_hooks=false` leaves `=false` and matches.
    rest = trimmed(rest.substr(std::string_view("codex_hooks").size()));
    return rest.starts_with('=');
}

constexpr std::string_view kFeaturesHeader = "[features]";

// Turns the switch on in the developer's own `[features]` table, without a second `codex_hooks`
// key. A table without a plain "[features]" header line gets a second table, which the check after
// the emit refuses.
std::string switch_on(const std::string& text) {
    const std::vector<std::string_view> lines = split_lines(text);
    const auto header = std::find_if(lines.begin(), lines.end(),
                                     [](std::string_view line) { return trimmed(line) == kFeaturesHeader; });
    if (header == lines.end()) return trim_end(text) + (trim_end(text).empty() ? "" : "\n\n") + "[features]\n" +
                                      std::string(kSwitchLine) + "\n";
    // The table runs up to the next line that starts with `[`, so a `codex_hooks` key under a
    // later header is left alone.
    auto table_end = std::find_if(header + 1, lines.end(), [](std::string_view line) { return trimmed(line).starts_with('['); });
    const auto found = std::find_if(header + 1, table_end, is_switch_line);
    // A failed search returns `table_end`, which may be the next header. Mapped to `lines.end()`,
    // it makes the loop put the key in under `[features]` instead of overwriting that header.
    const auto existing_switch = found == table_end ? lines.end() : found;
    std::string out;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it == existing_switch) {
            // Replaces the whole line, its indentation and trailing comment included.
            out += kSwitchLine;
        } else {
            out += *it;
        }
        out.push_back('\n');
        if (it == header && existing_switch == lines.end()) {
            out += kSwitchLine;
            out.push_back('\n');
        }
    }
    return out;
}

bool is_fence_start(std::string_view line) { return trimmed(line) == kFenceStart; }

// The block goes right before the connect's block when there is one, else at the end: where the
// connect, which appends its own block after everything else, leaves it. Each keeps the other's
// place, so neither rewrite moves the other's block and a re-synchronisation changes nothing. The
// parts are set apart by one empty line, and the text ends with one line feed (a lone one when
// nothing is left).
std::string with_block_placed(const std::string& text, const std::string& block) {
    std::string before = text;
    std::string after;
    if (auto managed = find_hash_managed_block(text)) {
        const std::vector<std::string_view> lines = split_lines(text);
        before.clear();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The managed block's first line and all lines behind it go to `after`.
            std::string& part = i < managed->first ? before : after;
            part.append(lines[i]).push_back('\n');
        }
    }
    std::string placed;
    // Trimming the parts and joining the non-empty ones gives the same spacing on a second run,
    // however many blank lines stood between them. An empty block, passed when no hook is active,
    // leaves no gap.
    for (const std::string& part : {trim_end(before), trim_end(block), trim_end(after)}) {
        if (part.empty()) continue;
        if (!placed.empty()) placed += "\n\n";
        placed += part;
    }
    return placed + "\n";
}

}  // namespace

// Gives the text back as it is unless all three lines match after trimming, so a block edited by
// hand keeps its content. The length test must come first, because it guards the reads of
// `start[1]` to `start[3]`.
std::string without_fenced_switch(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    const auto start = std::find_if(lines.begin(), lines.end(), is_fence_start);
    // The switch is the three lines right after the fence start, as `codex_hook_entries` wrote them.
    if (start == lines.end() || lines.end() - start < 4 || trimmed(start[1]) != kFeaturesHeader ||
        trimmed(start[2]) != kSwitchLine || !trimmed(start[3]).empty()) {
        return std::string(text);
    }
    std::string out;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it > start && it <= start + 3) continue;
        out.append(*it).push_back('\n');
    }
    return out;
}

// The reverse of `without_fenced_switch`: the three lines go in right after the fence start, in
// the layout that function looks for. A `features` defined elsewhere stops this, since a second
// `[features]` could define the table twice, which TOML rejects. The text must parse, as both
// tests also answer false when it does not.
std::string with_fenced_switch_when_needed(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    const auto start = std::find_if(lines.begin(), lines.end(), is_fence_start);
    if (start == lines.end() || codex_hooks_enabled(text) || defines_features(text)) return std::string(text);
    std::string out;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        out.append(*it).push_back('\n');
        if (it == start) out += fmt::format("{}\n{}\n\n", kFeaturesHeader, kSwitchLine);
    }
    return out;
}

bool holds_user_hook_block(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    return std::any_of(lines.begin(), lines.end(), is_fence_start);
}

std::string codex_hook_entries(const std::vector<CodexUserHook>& hooks, bool with_switch) {
    std::string block = fmt::format("{}\n", kFenceStart);
    // Header, key and blank line must stay in this order directly below the fence, where
    // `without_fenced_switch` compares them line by line.
    if (with_switch) block += fmt::format("{}\n{}\n\n", kFeaturesHeader, kSwitchLine);
    for (const CodexUserHook& hook : hooks) {
        const CodexEvent* event = event_of(hook.trigger_event);
        if (!hook.active || !event) continue;
        // Each hook opens its own array element. The nested header below attaches to the latest
        // element of that event, so the two must stay together when hooks share an event.
        block += fmt::format("[[hooks.{}]]\n", event->native);
        // A filter that is set wins over the event's default. Without one, `pre_shell_execution`
        // gets `matcher = "^Bash$"` and `pre_tool_use` gets no matcher line.
        std::optional<std::string> matcher = hook.tool_filter;
        if (!matcher && !event->default_matcher.empty()) matcher = std::string(event->default_matcher);
        // Has to come before the nested header, since TOML gives a key to the table opened last.
        if (matcher) block += fmt::format("matcher = {}\n", toml_basic_string(*matcher));
        block += fmt::format("[[hooks.{}.hooks]]\ntype = \"command\"\ncommand = {}\n\n", event->native,
                             toml_basic_string(hook.action));
    }
    block += fmt::format("{}\n", kFenceEnd);
    return block;
}

Result<EmittedCodexConfig> emit_codex_hooks(const std::vector<CodexUserHook>& hooks, std::string_view existing,
                                            const std::filesystem::path& root) {
    EmittedCodexConfig emitted{root / ".codex" / "config.toml", {}};
    // Parsing comes before any cutting, so a broken file is reported with the positions the
    // developer sees in it. A blank text skips the test.
    if (!util::text::trim_ascii(existing).empty()) {
        if (auto error = toml_parse_error(existing)) {
            return fail(AppError::invalid(fmt::format("parse existing Codex TOML: {}", *error)));
        }
    }
    // Cutting the old block takes its switch away too, so the tests below see what the rest of the
    // text defines, the managed block included.
    auto text = strip_fenced_block(existing);
    if (!text) return fail(std::move(text.error()));
    const bool any_active = std::any_of(hooks.begin(), hooks.end(), [](const CodexUserHook& hook) { return hook.active; });
    // Lines are assembled with line feeds and written back with the file's own ending.
    const std::string_view ending = line_ending_of(existing);
    if (!any_active) {
        // An empty block is placed here: the old one is gone, together with a switch it carried,
        // and the other lines stay.
        emitted.content = with_line_ending(with_block_placed(*text, ""), ending);
        return emitted;
    }
    // Who carries the switch: whatever turns it on already, else the developer's own table, else
    // this block.
    std::string kept = *text;
    bool own_switch = false;
    if (!codex_hooks_enabled(kept)) {
        if (defines_features(kept)) {
            kept = switch_on(kept);
        } else {
            own_switch = true;
        }
    }
    emitted.content = with_block_placed(kept, codex_hook_entries(hooks, own_switch));
    // Line edits can give text that does not parse, for example a second `[features]` beside an
    // inline `features` table; such a result ends as an error, not as content.
    if (auto error = toml_parse_error(emitted.content)) {
        return fail(AppError::internal(fmt::format("generated Codex TOML invalid: {}", *error)));
    }
    // Valid TOML is not enough, because Codex reads no hooks while the switch is off, so the
    // switch is read back from the finished text.
    if (!codex_hooks_enabled(emitted.content)) {
        return fail(AppError::internal("generated Codex TOML invalid: features does not set codex_hooks to true"));
    }
    emitted.content = with_line_ending(emitted.content, ending);
    return emitted;
}

}  // namespace kestrune::integrations::agents
