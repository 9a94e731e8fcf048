// Secret redaction of text that reaches the log from outside the program, such as the page's log
// records: the secret rules of the risk subsystem run over it, then the secret parameters of every
// address in it are hidden (util/url_redact.hpp). The rules sit above this layer, so start-up
// installs them; until it does, only the addresses' parameters are hidden.
//
// Any thread may redact at any time; installing is meant for start-up.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::logging {

// Returns `text` with every secret it recognises replaced.
using SecretRedactor = std::string (*)(std::string_view text);

// Replaces the installed rules (null removes them).
void install_secret_redactor(SecretRedactor redactor);

std::string redact_secret_text(std::string_view text);

// An address: the rules, then its own secret parameters, read as an address rather than as free
// text, so a path parameter's value ends at the next "/" and the rest of the path stays.
std::string redact_secret_address(std::string_view address);

}  // namespace kestrune::logging
