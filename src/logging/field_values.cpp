/*
 * Lifts members out of a JSON object by looking them up, converting them and erasing them only on
 * success, so what remains is what could not be taken.
 */
#include "logging/field_values.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace kestrune::logging {

std::string truncate_for_log(std::string_view text) { return util::text::truncate_chars(text, kLogTextMaxChars); }

std::optional<std::string> take_string_field(nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    object.erase(it);
    return value;
}

std::optional<std::uint64_t> take_number_field(nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    std::optional<std::uint64_t> value;
    // Tested first because is_number_integer is also true for unsigned values, and those above the
    // signed maximum would not survive the int64 read.
    if (it->is_number_unsigned()) {
        value = it->get<std::uint64_t>();
    } else if (it->is_number_integer()) {
        const auto whole = it->get<std::int64_t>();
        if (whole >= 0) value = static_cast<std::uint64_t>(whole);
    } else if (it->is_number_float()) {
        const double rounded = std::round(it->get<double>());  // halves away from zero
        // 2^64 is the first double past the unsigned range; a cast from it would be undefined.
        constexpr double kPastMax = 18446744073709551616.0;
        // -0.4 rounds to -0.0, which passes the test below and gives 0; -0.6 rounds to -1 and
        // stays in the object, as does NaN, which fails both comparisons.
        if (rounded >= kPastMax) value = std::numeric_limits<std::uint64_t>::max();
        else if (rounded >= 0.0) value = static_cast<std::uint64_t>(rounded);
    }
    if (value) object.erase(it);
    return value;
}

}  // namespace kestrune::logging
