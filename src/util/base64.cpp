/*
 * Turns bytes into padded base64 text and back. encode packs three bytes into a 24-bit group and
 * cuts it into four 6-bit indexes into kAlphabet; decode strips the padding, maps characters back
 * through kReverse and shifts their bits through a small accumulator. The table is built at
 * compile time, so neither direction needs any set-up.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace kestrune::util::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;
constexpr char kPad = '=';

// Slots outside the alphabet, `=` among them, stay kInvalid. Look-ups must cast to unsigned char,
// as a plain char may be negative.
constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> table{};
    for (auto& slot : table) slot = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kReverse = make_reverse();

// Bytes past the end read as zero, which gives a short last group the zero trailing bits that
// decode insists on.
std::uint32_t byte_at(std::string_view bytes, std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group = (byte_at(bytes, i) << 16) | (byte_at(bytes, i + 1) << 8) | byte_at(bytes, i + 2);
        const std::size_t taken = bytes.size() - i;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        // One byte left, such as `M`, gives `TQ==`; two bytes left give three characters and one
        // `=`.
        out.push_back(taken > 1 ? kAlphabet[(group >> 6) & 63] : kPad);
        out.push_back(taken > 2 ? kAlphabet[group & 63] : kPad);
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Reading the second-last character is in range, because non-empty text has at least four
    // here. A third `=` stays in the body and fails the table look-up.
    if (!text.empty() && text.back() == kPad) padding = text[text.size() - 2] == kPad ? 2 : 1;
    const std::string_view body = text.substr(0, text.size() - padding);
    std::string out;
    out.reserve(body.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : body) {
        const std::int8_t value = kReverse[static_cast<unsigned char>(c)];
        if (value == kInvalid) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    // Leftover bits of the last character must be zero, or two texts would decode alike.
    if ((bits & ((1u << pending) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace kestrune::util::base64
