// Redaction of an agent's text before it is stored as an utterance: AWS key pairs (whose secret
// is known only beside its id, which the masks below could take first), then credentials that commonly
// appear in shell commands (URL user-info, Authorization headers, bearer and basic credentials,
// key/token/secret/password assignments, digest-authentication parameters), then the general
// secret redaction over what is left. Every stored agent text goes through both. A text that a
// pattern cannot finish scanning (a crafted text reaching the match limit) comes back whole as
// "[REDACTED:unscanned]": nothing that was not scanned is kept.
//
// Pure apart from the patterns, compiled once per process on first use and read-only afterwards,
// so any thread may call. A pattern that does not compile is logged once and left out.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::utterance_scan {

// `force_digest` removes digest parameters even where the text never names an authorization
// header: set it when redacting one piece of a longer text that does.
std::string redact_utterance(std::string_view text, bool force_digest = false);

}  // namespace kestrune::services::utterance_scan
