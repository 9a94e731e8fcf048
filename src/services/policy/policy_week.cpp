/*
 * Hands the text to the shared UTC time helper, which does the work.
 */
#include "services/policy/policy_week.hpp"

#include "util/time.hpp"

namespace kestrune::services::policy {

std::optional<std::string> week_start_of(std::string_view rfc3339) { return util::time::week_start_utc(rfc3339); }

}  // namespace kestrune::services::policy
