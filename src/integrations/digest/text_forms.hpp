// Text forms used by the project digest: the display name of a tech-stack term, and the blanking of
// control and format characters in names and paths taken from other projects, so that each stays
// on its one line of the digest.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::integrations::digest {

// "TypeScript" and "JavaScript" for those words in any case; otherwise the first character in
// full Unicode upper case (which may give more than one character, ß -> SS) and the rest of the
// text unchanged. Invalid UTF-8 becomes U+FFFD first.
std::string stack_display_name(std::string_view term);

// Every character of the general categories Cc, Cf, Zl and Zp replaced by one space; runs of
// spaces are kept. Invalid UTF-8 becomes U+FFFD first.
std::string blank_control_chars(std::string_view text);

}  // namespace kestrune::integrations::digest
