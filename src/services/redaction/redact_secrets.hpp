// Secret redaction: credentials in free text replaced by "[REDACTED:<rule>]" before the text is
// stored or leaves the machine.
//
// Any thread may call at any time. A text that some rule cannot finish scanning (a hostile input
// reaching a matching limit) comes back whole as "[REDACTED:unscanned]": nothing that was not
// scanned is returned.
#pragma once

#include <string_view>

#include "services/redaction/redaction_outcome.hpp"

namespace kestrune::services::redaction {

// Runs the secret rules over `text` in table order, then the rules and the credential masks
// (credential_masks.hpp) over its decoded forms (decoded_forms.hpp).
// Borrows `text` (see RedactionOutcome).
RedactionOutcome redact_secrets(std::string_view text);

// Only the strings the text writes in pieces (decoded_forms.hpp: `redact_joined_strings`), with
// the rules and the credential masks: for a road whose own masks read the text first. Borrows `text`.
RedactionOutcome redact_joined_secrets(std::string_view text);

// Only the access-key ids and the secrets beside them. The secret of a pair is known only beside
// its id's marker, so a pass that would take the id another way (an assignment "AWS_KEY=…" that
// the credential masks turn into "AWS_KEY=***") runs after this one. Borrows `text`.
RedactionOutcome redact_aws_key_pairs(std::string_view text);

}  // namespace kestrune::services::redaction
