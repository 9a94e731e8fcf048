// The TOML pieces of Codex's `.codex/config.toml` that Kestrune writes or checks: the escaping of
// TOML basic strings, the "does it parse" test, the `[features]` switch check, and the removal of
// Kestrune's "# kestrune-managed-start" … "# kestrune-managed-end" block.
//
// Every edit of the file is textual, so the developer's comments, order and spacing outside
// Kestrune's blocks stay; the parser only judges texts.
#pragma once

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

// The text without any "# kestrune-managed-start" block (each removal joins the lines around it with
// line feeds, dropping their carriage returns), then with every run of three line feeds made two.
std::string strip_hash_managed_blocks(std::string_view text);

}  // namespace kestrune::integrations::agents
