// The TOML pieces of Codex's `.codex/config.toml` that Kestrune writes or checks: the escaping of
// TOML basic strings, the "does it parse" test, the `features.codex_hooks` switch (its check, and
// its edit inside the developer's own `features` and the undoing of that edit), and the removal of
// Kestrune's "# kestrune-managed-start" … "# kestrune-managed-end" block.
//
// Every edit of the file is textual, so the developer's comments, order and spacing outside
// Kestrune's blocks stay; the parser only judges texts and finds where the switch stands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::integrations::agents {

// The body of a TOML basic string: backslash and double quote escaped, tab, line feed and carriage
// return as \t \n \r, every other control character (and U+007F) as \uXXXX with upper-case digits;
// everything else, non-ASCII included, unchanged.
std::string escape_toml_basic(std::string_view text);
// `"` + escape_toml_basic(text) + `"`.
std::string toml_basic_string(std::string_view text);

// The text without its final spaces, tabs, carriage returns and line feeds.
std::string trim_end(std::string_view text);

// Why the text is not TOML (the parser's message with its line and column); none when it parses.
std::optional<std::string> toml_parse_error(std::string_view text);

// For a text that parses: whether it holds a `features` table whose `codex_hooks` is the boolean
// true. False for a text that does not parse.
bool codex_hooks_enabled(std::string_view text);
// For a text that parses: whether it defines `features` at all (in any shape).
bool defines_features(std::string_view text);

// Where the switch comes from for a text that parses.
struct DeveloperSwitch {
    std::string text;          // the text, its own `features` switching the hooks on where it has one
    bool needs_table = false;  // no `features` of the developer's can carry it: the caller brings `[features]`
};
// Turns `codex_hooks` on inside the developer's own `features`, in the form they wrote it (a
// `[features]` table, dotted `features.…` keys or an inline table), every other byte kept: a line
// "codex_hooks = true  # added by Kestrune" (or its dotted form) is put in, or the changed line
// (a `false` made `true`, an inline table given the key) ends with "  # set by Kestrune, was: "
// and the line as it was. A text whose switch is on already comes back as it is. The error is
// why the developer's `features` cannot take the switch, for a sentence ("its `features` is not a
// table").
std::expected<DeveloperSwitch, std::string> with_developer_switch_on(std::string_view text);
// The text with every edit of `with_developer_switch_on` taken back, byte for byte.
std::string without_switch_edits(std::string_view text);

// The text without the "# kestrune-managed-start" block that `with_managed_block` appended: its
// lines go, and when it ends the text, the line ending put before it too; other bytes stay.
std::string without_managed_block(std::string_view text);
// `block` (lines ended by line feeds) appended to `text` after one line ending of the text's own
// kind (none for an empty text), its lines written with that ending.
std::string with_managed_block(std::string_view text, std::string_view block);


}  // namespace kestrune::integrations::agents
