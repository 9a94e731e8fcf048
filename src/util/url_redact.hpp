// Hides the values of secret-looking query parameters before a URL or request target is logged.
//
// A parameter is secret-looking when its name, percent-decoded ("+" read as a blank) and compared
// ASCII case-insensitively, is `token`, ends in `_token` or `_key` (`api_key`), or is `key`,
// `secret`, `password`, `code` or `sig`. Parameters are separated by "&", ";" or "?" in the query
// (after the first "?") and in the fragment (after the first "#"), where sign-in flows and hash
// routes also put tokens; in the path they follow a ";" inside a segment ("/a;token=…/b").
// Only the value of such a parameter changes, to "REDACTED"; every other byte is kept as it was.
// Pure text work, no decoding of the URL as a whole: a malformed target is redacted the same way.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util::url {

inline constexpr std::string_view kRedactedValue = "REDACTED";

// True for the parameter names above; `name` is taken as written (still percent-encoded).
bool is_secret_param_name(std::string_view name);

// `url` with the value of every secret-looking parameter replaced; any text is accepted.
std::string redact_secret_params(std::string_view url);

// The same for free text that may hold addresses (a message, a field): every `name=value` right
// after "?", "&", ";" or "#", anywhere in the text. Name and value end at the next separator, '=',
// white space, a quote, '<', '>' or '`', so the words around an address stay as they were.
std::string redact_secret_params_in_text(std::string_view text);

}  // namespace kestrune::util::url
