/*
 * Reads process environment variables and turns them into text or durations. Every read goes
 * through `env_text`, which gives none alike for an unset, empty or badly encoded variable, so
 * callers fall back without learning which it was. Numbers take one more step: `env_setting` hands
 * the text to a parser, and a refusal there also ends in the fallback. Nothing is cached, so each
 * call looks the variable up again.
 */
#include "core/env_settings.hpp"

#include <cstdlib>
#include <limits>

namespace kestrune::core {
namespace {

// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) { ++i; continue; }
        std::size_t length = 0;
        char32_t min = 0;
        char32_t code = 0;
        // `min` is the smallest code point that needs this length; the bytes C0 80 decode to 0,
        // below 0x80, and are refused as overlong further down.
        if ((byte & 0xE0) == 0xC0) { length = 2; min = 0x80; code = byte & 0x1F; }
        else if ((byte & 0xF0) == 0xE0) { length = 3; min = 0x800; code = byte & 0x0F; }
        else if ((byte & 0xF8) == 0xF0) { length = 4; min = 0x10000; code = byte & 0x07; }
        else return false;
        // Checked before the loop, which would otherwise read past the end of a sequence cut
        // short.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> env_text(std::string_view name) {
    // The copy supplies the terminating null that `getenv` needs and a `string_view` does not
    // promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::string_view text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string> fallback) {
    if (auto value = env_text(name)) return value;
    return fallback;
}

std::optional<std::uint64_t> parse_unsigned_setting(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently: after
        // 1844674407370955161 a final 5 gives exactly the maximum and passes, a 6 is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::chrono::milliseconds positive_milliseconds_setting(std::string_view name, std::chrono::milliseconds fallback) {
    const auto ms = env_setting<std::uint64_t>(name, static_cast<std::uint64_t>(fallback.count()),
                                               [](std::string_view text) -> std::optional<std::uint64_t> {
                                                   // Only the variable's text passes through here; a
                                                   // `fallback` of 0 is returned as it is.
                                                   auto value = parse_unsigned_setting(text);
                                                   if (!value || *value == 0) return std::nullopt;
                                                   return value;
                                               });
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace kestrune::core
