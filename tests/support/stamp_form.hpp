// Whether a text has the exact form of a time the database stamps: UTC with milliseconds and a
// trailing Z, such as 2024-01-31T08:15:02.123Z.
#pragma once

#include <string_view>

namespace kestrune::testing {

inline bool is_millis_utc_stamp(std::string_view text) {
    constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
    }
    return true;
}

}  // namespace kestrune::testing
