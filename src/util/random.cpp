/*
 * Fills a string in place from OpenSSL; the hex form encodes that result.
 */
#include "util/random.hpp"

#include <climits>

#include <openssl/rand.h>

#include "util/text.hpp"

namespace kestrune::util::random {

std::optional<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes takes an int length: fill in chunks so any size works.
    std::size_t done = 0;
    // A count of 0 skips the loop and yields an empty string, not nullopt.
    while (done < count) {
        const std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1) {
            // Chunks already filled go with `out`, so no caller gets a partly random string.
            return std::nullopt;
        }
        done += chunk;
    }
    return out;
}

std::optional<std::string> random_hex(std::size_t byte_count) {
    auto bytes = random_bytes(byte_count);
    if (!bytes) return std::nullopt;
    return text::hex_encode(*bytes);
}

}  // namespace kestrune::util::random
