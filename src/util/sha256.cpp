#include "util/sha256.hpp"

#include <array>

#include <openssl/evp.h>

#include "util/text.hpp"

namespace kestrune::util {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace kestrune::util
