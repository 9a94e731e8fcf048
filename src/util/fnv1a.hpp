// 64-bit and 32-bit FNV-1a over bytes, with the published offset basis and prime: a stable, cheap hash for
// picks that must come out the same on every run and every machine (never for security).
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::util {

inline constexpr std::uint64_t kFnv1a64Basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = kFnv1a64Basis;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnv1a64Prime;
    }
    return hash;
}

inline constexpr std::uint32_t kFnv1a32Basis = 2166136261U;
inline constexpr std::uint32_t kFnv1a32Prime = 16777619U;

constexpr std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t hash = kFnv1a32Basis;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnv1a32Prime;
    }
    return hash;
}

}  // namespace kestrune::util
