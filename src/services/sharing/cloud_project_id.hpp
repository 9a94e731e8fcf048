// The shape of a cloud project id that this program accepts from the page: 1 to 128 bytes of
// ASCII letters, digits, '_' and '-'. The id keys a project's sync bookkeeping and becomes a
// segment of gateway and room addresses, so nothing in it may climb, split or quote a path.
#pragma once

#include <string_view>

namespace kestrune::services::sharing {

inline constexpr std::string_view kInvalidProjectId = "invalid project id";

bool is_cloud_project_id(std::string_view id);

}  // namespace kestrune::services::sharing
