/*
 * Computes SHA-256 through OpenSSL's EVP calls, either in one step or piecewise over a context
 * owned by the State object. The piecewise form shares one flag between its methods: it starts
 * true only if the context was allocated and initialised, the first failed update clears it, and
 * from then on updates do nothing and the finish gives empty text.
 */
#include "util/sha256.hpp"

#include <array>

#include <openssl/evp.h>

#include "util/text.hpp"

namespace kestrune::util {

std::string sha256_bytes(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string sha256_hex(std::string_view bytes) { return text::hex_encode(sha256_bytes(bytes)); }

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    state_->ok = state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(std::string_view bytes) {
    if (state_->ok && !bytes.empty()) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

std::string Sha256::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1;
    // Cleared even on success, so a second finish gives empty text and a later update never
    // touches the finalised context.
    state_->ok = false;
    if (!ok) return {};
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace kestrune::util
