// The check of a name an agent chooses for itself (a decision's `agent_name`): the page shows it
// as the author, so it must not be able to pose as another one.
#pragma once

#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::decisions {

// Invalid "<member> exceeds maximum size of 256 bytes" when longer than 256 bytes after trimming
// Unicode white space; Invalid "<member> contains a control character (U+XXXX)" for C0 and C1
// controls, the line and paragraph separators and the bidirectional controls. Accepted text is
// stored as sent.
Result<void> check_agent_name(std::string_view member, std::string_view name);

}  // namespace kestrune::services::decisions
