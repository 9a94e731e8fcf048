#include "util/decimal_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace kestrune::util {

std::string plain_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest finite double has 309 integer digits; the smallest subnormal needs 1074 decimals.
    std::array<char, 1100> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), written.ptr);
}

}  // namespace kestrune::util
