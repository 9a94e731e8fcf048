/*
 * Checks an id's length and then its bytes, with no normalising.
 */
#include "services/sharing/cloud_project_id.hpp"

#include <algorithm>
#include <cstddef>

namespace kestrune::services::sharing {

namespace {
constexpr std::size_t kMaxCloudIdBytes = 128;

bool id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
}  // namespace

bool is_cloud_project_id(std::string_view id) {
    // The empty test is needed because all_of is true for an empty range.
    return !id.empty() && id.size() <= kMaxCloudIdBytes && std::all_of(id.begin(), id.end(), id_byte);
}

}  // namespace kestrune::services::sharing
