#include "hook_install/command_hash.hpp"

#include <array>

#include <openssl/evp.h>

#include "util/text.hpp"

namespace kestrune::hook_install {

std::string command_hash(std::string_view command) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 of a buffer in memory cannot fail short of memory exhaustion; an empty key then never
    // matches a stored approval, so the command stays unapproved.
    if (EVP_Digest(command.data(), command.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return util::text::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace kestrune::hook_install
