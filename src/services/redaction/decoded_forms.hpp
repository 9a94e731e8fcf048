// Secrets spelt in an encoding. A text can carry a credential JSON-escaped ("\u0041KIA…",
// "postgres:\/\/…"), percent-encoded ("%41KIA…", "postgres%3A%2F%2F…") or wrapped in base64, and
// whoever reads it later decodes it. So after the rules ran over the text as it stands, they run
// over its decoded forms too:
// - before the rules, each quoted string that a backslash before a line break continues over lines
//   (as a shell script, C, Python or a JS template writes a long value), read joined on its line
//   with what it is assigned to; a value some rule takes there becomes one marker over all its
//   lines; then literals joined into one string ("+" or adjacent, joined_literals.hpp), read as
//   the one literal they make;
// - the text with its JSON string escapes and its percent-encoded ASCII bytes decoded, where a value
//   a rule finds replaces the stretch of the text that spells it (escapes and all);
// - each run of at least `kShortestBase64Run` base64 characters (the standard or the URL-safe
//   alphabet, up to two "=" after it) that decodes to printable UTF-8 text, which becomes one
//   marker, named after the rule of the first value found in it, when any was. A run wrapped over
//   lines (base64_blocks.hpp) is decoded as the one run it was first, and becomes one marker
//   whole; when it does not decode as one, its lines are read one by one, and a line holding a
//   key's begin line becomes one marker with the rest of the block, which is that key's body.
// A decoded text is itself read for its encodings, a few levels deep (base64 of base64, a
// JSON-escaped text in base64), and the whole of it becomes one marker when they hold a value.
// The decoded forms may run more tables than the text as it stands: the credential masks that
// plain agent text passes before the rules (credential_masks.hpp) must also run where only a
// decoding shows the credential.
// What the text as it stands gives is kept exactly: the decoded forms only add markers (a new one
// takes in the plain markers it overlaps). Their replacements are counted with the others. A decoded
// form some rule cannot finish scanning withholds the whole text, as the plain scan does. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "services/redaction/redaction_outcome.hpp"
#include "services/redaction/rule_scan.hpp"

namespace kestrune::services::redaction {

// The alphabet characters of the base64 form of the shortest secret the rules take whole (an
// eight-character password assignment such as "pwd=abcd": "cHdkPWFiY2Q=", eleven and a pad).
inline constexpr std::size_t kShortestBase64Run = 11;

struct RuleTable {
    const std::vector<CompiledRule>* rules;
    const RuleTableLog* log;
};

// Only the strings a text writes in pieces: continued over lines, and literals joined into one
// (joined_literals.hpp), `tables` over their joined values. A road whose own masks run before
// the tables (utterance_redact.hpp) reads these first, so that a mask never takes half a value.
// Borrows `text` (RedactionOutcome).
RedactionOutcome redact_joined_strings(std::string_view text, std::span<const RuleTable> tables);

// `redact_joined_strings` with `decoded_tables`, then `plain_tables` in order over what it left,
// then `decoded_tables` over its decoded forms. Borrows `text` (RedactionOutcome).
RedactionOutcome redact_with_decoded_forms(std::string_view text, std::span<const RuleTable> plain_tables,
                                           std::span<const RuleTable> decoded_tables);

}  // namespace kestrune::services::redaction
