// The policy week: Monday 00:00:00.000 UTC to the next Monday. The ledger, the digest, the board
// and the weekly cap of same-content move proposals all count by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::policy {

// The start of the week holding an RFC 3339 time (any offset), as "YYYY-MM-DDT00:00:00.000Z";
// none when the text is not RFC 3339. The start of a week start is itself.
std::optional<std::string> week_start_of(std::string_view rfc3339);

}  // namespace kestrune::services::policy
