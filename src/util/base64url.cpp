/*
 * Turns bytes into unpadded base64url text and back, with decode as a thin wrapper that drops the
 * reason decode_explained gives. Encoding handles whole groups of three bytes and then a rest of
 * one or two. Decoding checks the symbols and the length first, and only then collects bits, so
 * its second loop needs no checks of its own.
 */
#include "util/base64url.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace kestrune::util::base64url {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> table{};
    for (auto& slot : table) slot = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kReverse = make_reverse();

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // This is the exact output length: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                                    (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                    std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    // A rest of one byte needs two characters (8 bits in 12) and a rest of two needs three (16
    // bits in 18). The unused low bits are zero, as decoding demands.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                                    (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
    }
    return out;
}

std::expected<std::string, std::string> decode_explained(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (kReverse[c] != kInvalid) continue;
        // Only an unbroken run of `=` up to the end counts as padding: `TQ==` gives "Invalid
        // padding", while `T=Q` gives "Invalid symbol 61, offset 1."
        if (c == '=' && text.find_first_not_of('=', at) == std::string_view::npos) {
            return std::unexpected(std::string("Invalid padding"));
        }
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, at));
    }
    // One leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        bits = (bits << 6) | static_cast<std::uint32_t>(kReverse[static_cast<unsigned char>(c)]);
        // Each character adds 6 bits, and a byte is taken as soon as 8 are waiting, so pending
        // stays below 8 between rounds. For `TQ` the values 19 and 16 make 1232; shifted right by
        // 4 that is 77, `M`, and the 4 bits left are zero.
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    // Leftover bits of the last character must be zero, or two texts would decode alike.
    if ((bits & ((1u << pending) - 1)) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned char>(text.back()), text.size() - 1));
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    auto decoded = decode_explained(text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace kestrune::util::base64url
