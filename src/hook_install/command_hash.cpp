#include "hook_install/command_hash.hpp"

#include "util/sha256.hpp"

namespace kestrune::hook_install {

// An empty key (digest failure) never matches a stored approval, so the command stays unapproved.
std::string command_hash(std::string_view command) { return util::sha256_hex(command); }

}  // namespace kestrune::hook_install
