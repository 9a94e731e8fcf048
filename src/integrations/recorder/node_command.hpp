// The shape every hook command Kestrune writes into an agent's configuration shares: `node -e "`,
// a one-line script that starts with the `/*kestrune-hook*/` marker, and a closing double quote.
//
// The command is run by the agent through a shell, so the script must survive any quoting: it
// holds no double quote, backslash, dollar sign, backtick, percent sign, exclamation mark or line
// break, and the values baked into it are plain identifiers. The scripts build the quote, the
// backslash and the line feed at run time with String.fromCharCode.
#pragma once

#include <string>
#include <string_view>

#include "util/replace_all.hpp"

namespace kestrune::integrations::recorder {

inline constexpr std::string_view kHookMarker = "/*kestrune-hook*/";
inline constexpr std::size_t kMaxIdentifierLength = 128;

// A project id or agent name that may be baked into a hook command, a marker or a rules block:
// 1 to 128 bytes of [A-Za-z0-9._-].
bool is_embeddable_id(std::string_view id);

// `node -e "` + script + `"`.
std::string wrap_node_command(std::string_view script);

// The scripts are kept readable in the source, one statement per line; this joins the lines into
// the single line a hook command carries, dropping each line break and the indentation after it.
// Every source line must therefore end a statement or a block on its own.
std::string one_line(std::string_view source);

// Placeholders in the scripts are filled with this.
using util::text::replace_all;

// Standard base64 (RFC 4648 alphabet, `=` padding) of the bytes.
std::string base64_encode(std::string_view bytes);

}  // namespace kestrune::integrations::recorder
