// Whether a shell command can be read with certainty. A command that fails any check is opaque
// and keeps every risk action risky: substitutions and arithmetic of every form, ANSI-C and
// locale quoting, [[ ]], grouping, compound statements and indirect execution (eval, source,
// exec, .), unquoted escapes, line continuations that glue words together, background jobs,
// quote look-alikes, control characters and non-ASCII text outside quotes.
//
// Bodies of substitutions are never parsed; refusing them is the whole treatment. Pure.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "services/risk/command_units.hpp"
#include "services/risk/heredocs.hpp"
#include "services/risk/risk_rules.hpp"

namespace kestrune::services::risk {

// `raw` as the caller passed it; `scanned` the normalised command after heredoc stripping and the
// cat-heredoc rewrite; `units` the units of `scanned`. Stops at the first check that fires. The
// caller may supply each unit's reading (`(*read)(k)` for units[k]) and `strip_heredoc_bodies(raw)`
// when it has them; they are worked out here otherwise.
using UnitReader = std::function<const UnitReading&(std::size_t)>;
bool is_plain(std::string_view raw, std::string_view scanned, const std::vector<CommandUnit>& units,
              const UnitReader* read = nullptr, const HeredocStrip* raw_strip = nullptr);

// "$(", a backquote, "<(" or ">(" anywhere.
bool has_substitution(std::string_view text);
bool has_unterminated_quote(std::string_view text);
// A single-quoted string holding '&' or '|', or a double-quoted one holding \".
bool has_quoted_operator(std::string_view text);
// A backslash outside quotes and comments that escapes anything but a newline.
bool has_unquoted_escape(std::string_view text);
// "${" followed by '|' or white space: a command run inside a brace expansion.
bool has_brace_command_substitution(std::string_view text);

}  // namespace kestrune::services::risk
