// The base64 texts the release feed and the built-in configuration carry (the updater's public key
// and the minisign signatures), decoded with the shared strict decoder (util/base64).
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::updater {

// Trims surrounding Unicode white space, decodes and requires UTF-8: "{label} is not base64: …"
// or "{label} is not utf-8: …".
Result<std::string> decode_base64_text(std::string_view label, std::string_view text);

}  // namespace kestrune::updater
