// Heredocs in a shell command: finding their operators, taking their bodies out of the command
// text (so that data is not read as commands), rewriting the `"$(cat <<'EOF' … )"` idiom so the
// rest of the command stays readable, and deciding when a body is inert data.
//
// The scanner follows `$( … )` substitutions (a heredoc inside a double-quoted substitution is
// found) and `(( … ))` arithmetic (a `<<` shift there is no heredoc). Offsets are byte offsets;
// rewrites keep every offset in place. Pure apart from the two shared patterns; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/risk/command_units.hpp"

namespace kestrune::services::risk {

struct PendingHeredoc {
    std::string delimiter;
    bool strip_indent = false;  // <<-
    bool quoted = false;        // <<'EOF', <<"EOF" or <<\EOF
    bool operator==(const PendingHeredoc&) const = default;
};

struct HeredocBody {
    std::string body;               // body lines joined with "\n", delimiter line excluded
    std::string line;               // the operator line of the stripped text, without its newline
    std::size_t resume_offset = 0;  // in the stripped text, just after that line's newline
    bool quoted = false;
};

struct HeredocStrip {
    std::string text;  // the input without the bodies and delimiter lines of completed heredocs
    std::vector<HeredocBody> heredocs;  // in operator order
    bool malformed = false;  // an operator that does not parse, or a body without its delimiter
};

HeredocStrip strip_heredoc_bodies(std::string_view text);

// The operator whose first '<' is at `at`; none when it does not parse.
std::optional<PendingHeredoc> parse_heredoc_operator(std::string_view text, std::size_t at);

// `$(cat <<'EOF'⏎)"` closings with "$(" blanked out. The text unchanged when the pattern is not
// available or a search could not finish (the "$(" then keeps the command opaque).
std::string blank_cat_heredoc_closings(std::string_view text);

// The last unit that starts before `resume_offset` and contains "<<".
const CommandUnit* heredoc_receiver(const std::vector<CommandUnit>& units, std::size_t resume_offset);

// A heredoc's body is data nothing executes (inert), for a command whose every unit is simple and
// read-only or benign (the caller decides that), when it has a receiver, its operator line feeds a
// benign pipeline and the body cannot expand (quoted, or free of '$' and '`'). The scan asks the
// two parts below apart, since it keeps the answer for a line.
//
// The part of the inert rule that depends on the operator line alone: its receiver and the
// pipeline after it are benign. Heredocs on one line, and lines repeated in a command, share it.
bool heredoc_line_feeds_benign_pipeline(std::string_view line);
// The part that depends on the body: it cannot expand (quoted delimiter, or no '$' and no '`').
bool heredoc_body_is_quiet(const HeredocBody& heredoc);

}  // namespace kestrune::services::risk
