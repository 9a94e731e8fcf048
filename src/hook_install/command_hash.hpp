// The key under which an approved hook command is remembered: the SHA-256 of its exact bytes as
// lower-case hexadecimal, so no command text is stored twice and a changed byte is a new command.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::hook_install {

std::string command_hash(std::string_view command);

}  // namespace kestrune::hook_install
