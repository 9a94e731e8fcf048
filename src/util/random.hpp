// Random bytes from the operating system's CSPRNG (OpenSSL RAND_bytes).
//
// nullopt means the generator failed; callers treat that as fatal for whatever secret they were
// about to make and never fall back to a weaker source. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrune::util::random {

// `count` random bytes.
std::optional<std::string> random_bytes(std::size_t count);
// `byte_count` random bytes as lower-case hex (2 × byte_count characters).
std::optional<std::string> random_hex(std::size_t byte_count);

}  // namespace kestrune::util::random
