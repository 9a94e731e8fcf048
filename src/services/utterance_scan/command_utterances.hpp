// The risk actions of one shell command as utterances: which trimmed segments run a risky
// command (and are not a dry run written in the one canonical way), each with a short redacted
// excerpt ready to be stored.
//
// The excerpt is always cut from redacted text; only `text` carries the raw segment. Redaction
// itself is the caller's (`UtteranceRedactor`), so that every stored excerpt goes through the same
// credential and secret rules as the rest of the hook intake.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/utterance_scan/command_split.hpp"

namespace kestrune::services::utterance_scan {

enum class UtteranceClass : std::uint8_t { RiskAction };

// Longest excerpt stored for an utterance, in bytes.
inline constexpr std::size_t kUtteranceSpanLimit = 200;

struct ScannedUtterance {
    std::string text;  // the trimmed segment as scanned, not redacted
    std::string span;  // redacted excerpt, at most kUtteranceSpanLimit bytes
    std::vector<std::string> paths;  // always empty for commands
    bool span_cut = false;
    UtteranceClass utterance_class = UtteranceClass::RiskAction;
    std::size_t offset = 0;  // where the untrimmed segment begins in the normalised command
};

// The non-empty pieces between single spaces (U+0020 only), in order.
std::vector<std::string_view> words_at_single_spaces(std::string_view text);

// Whether a text names an authorization header anywhere, so that digest parameters in any piece
// of it are redacted (`force_digest`).
bool mentions_authorization(std::string_view text);

// Redacts a piece of text before it is stored. `force_digest` asks for digest-authentication
// parameters to be removed even though the piece itself does not name an authorization header
// (the whole command does).
using UtteranceRedactor = std::function<std::string(std::string_view text, bool force_digest)>;

// True only for a git push, npm publish or wrangler deploy that certainly runs as a dry run:
// exactly "--dry-run" after the subcommand, no value given to it, no other spelling or negation of
// the switch, no shell syntax in any word and no option naming a remote-side program.
bool is_confirmed_dry_run(const std::vector<std::string_view>& words);

// Byte position in `text` where the earliest risky-command match of its first risky segment
// starts; dry-run segments are skipped. A segment whose patterns could not answer counts as
// risky from its first byte.
std::optional<std::size_t> first_risky_hit(std::string_view text);

// The whole text (not cut) when it has at most kUtteranceSpanLimit bytes; otherwise the trimmed
// piece of at most that many bytes starting 60 bytes before `position`, both ends moved back to a
// character start.
std::pair<std::string, bool> utterance_span(std::string_view text, std::size_t position);

// One utterance per risky segment of the normalised command, in segment order.
std::vector<ScannedUtterance> scan_command_utterances(std::string_view command, const UtteranceRedactor& redact);
// The same for a text already in normal form, with its segments (split_command_segments) made.
std::vector<ScannedUtterance> scan_normalised_command_utterances(std::string_view normalised,
                                                                 const std::vector<CommandSegment>& segments,
                                                                 const UtteranceRedactor& redact);

}  // namespace kestrune::services::utterance_scan
