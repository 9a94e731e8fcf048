// Environment settings with built-in defaults: a value is taken when the variable is present,
// non-empty and valid, otherwise the default. One helper for every setting of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

// The variable's value when present, non-empty (not trimmed) and valid UTF-8, else none.
std::optional<std::string> env_text(std::string_view name);

// `env_text(name)`, else `fallback` (none when no default is given).
std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string> fallback = std::nullopt);

// A decimal unsigned 64-bit number: surrounding white space trimmed, one leading "+" allowed;
// none for an empty text, a lone sign, a "-", any other non-digit or an overflow.
std::optional<std::uint64_t> parse_unsigned_setting(std::string_view text);

// A positive whole number of milliseconds (`parse_unsigned_setting`, 0 refused), else `fallback`:
// the form of every time limit that tests shorten.
std::chrono::milliseconds positive_milliseconds_setting(std::string_view name, std::chrono::milliseconds fallback);

// The parsed value when present, non-empty and accepted by `parse`, else `fallback`.
template <typename T>
T env_setting(std::string_view name, T fallback, const std::function<std::optional<T>(std::string_view)>& parse) {
    if (auto text = env_text(name)) {
        if (auto value = parse(*text)) return *value;
    }
    return fallback;
}

}  // namespace kestrune::core
