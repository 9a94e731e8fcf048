// What the upload rules find in a JSON document, read the way the receiver will read it.
//
// A JSON text can spell any character as an escape ("\u0041KIA…", "postgres:\/\/…"), so a scan
// of the raw text misses what the receiver decodes. Here every string value and member name is
// scanned decoded, each on its own (so that rules anchored to a line or to the end of a text see
// the value as it stands), and the whole document once more in its decoded compact form, where a
// member name and its value stand side by side as the assignment rules expect them
// ("password":"…"). Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "services/redaction/redaction_outcome.hpp"

namespace kestrune::services::redaction {

// The rules of `scrub_for_upload` that fire anywhere in the document, each with its replacements
// summed over the scans (a value can count more than once: only which rules fired is meant), empty
// when none; or none when `text` is not one JSON object (a UTF-8 byte-order mark before it is allowed; nesting is
// not limited, and nothing recurses per level).
std::optional<Redactions> upload_rules_in_json_object(std::string_view text);

}  // namespace kestrune::services::redaction
