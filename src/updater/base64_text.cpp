#include "updater/base64_text.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::updater {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> decode_table() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = kNotInAlphabet;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}
constexpr auto kDecode = decode_table();

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
        }
    }
    return out;
}

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail(AppError::invalid(fmt::format("length {} is not a multiple of 4 (padding is required)", text.size())));
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t data_end = text.size() - padding;
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        const int value = kDecode[static_cast<unsigned char>(text[i])];
        if (value == kNotInAlphabet) {
            return fail(AppError::invalid(fmt::format("invalid byte {} at offset {}", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i)));
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xff);
        }
    }
    // Leftover bits of the last character must be zero, or two texts would give the same bytes.
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0) {
        return fail(AppError::invalid(fmt::format("non-zero unused bits in the last symbol at offset {}", data_end - 1)));
    }
    return out;
}

Result<std::string> decode_base64_text(std::string_view label, std::string_view text) {
    auto decoded = decode_base64(util::text::trim_unicode(text));
    if (!decoded) return fail(AppError::invalid(fmt::format("{} is not base64: {}", label, decoded.error().to_string())));
    if (!util::text::is_valid_utf8(*decoded)) {
        return fail(AppError::invalid(fmt::format("{} is not utf-8: invalid UTF-8 sequence", label)));
    }
    return decoded;
}

}  // namespace kestrune::updater
