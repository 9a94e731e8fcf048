// A float as people read it in an error message: plain positional notation, never an exponent.
#pragma once

#include <string>

namespace kestrune::util {

// The shortest form that reads back as the same value, without exponent ("1.0000001", "2",
// "-0.25", "0.0000001"); "NaN", "inf" and "-inf" for the values that have no digits.
std::string plain_decimal(double value);

}  // namespace kestrune::util
