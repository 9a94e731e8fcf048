// The text of a refused answer's body, decoded the way a browser would: the Content-Type's charset
// label (WHATWG Encoding Standard labels, any letter case) chooses the encoding, UTF-8 when it is
// missing or unknown; a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) overrides the label and is
// removed; bytes malformed in the chosen encoding become U+FFFD. The labels of the "replacement"
// encoding turn a non-empty body into a single U+FFFD. The result is UTF-8. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::auth {

std::string decode_refused_body(std::string_view body, std::string_view content_type);

}  // namespace kestrune::services::auth
