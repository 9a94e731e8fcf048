// What this build runs on, as the program reports it in its start record and diagnostic archive.
#pragma once

#include <string_view>

namespace kestrune::platform {

inline constexpr std::string_view kHostOs = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kHostArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kHostArch = "aarch64";
#else
inline constexpr std::string_view kHostArch = "unknown";
#endif

}  // namespace kestrune::platform
