// The request methods the local API registers routes for, spelled as they travel.
#pragma once

#include <string_view>

namespace kestrune::net::method {

inline constexpr std::string_view kGet = "GET";
inline constexpr std::string_view kPost = "POST";
inline constexpr std::string_view kPut = "PUT";
inline constexpr std::string_view kPatch = "PATCH";
inline constexpr std::string_view kDelete = "DELETE";

}  // namespace kestrune::net::method
