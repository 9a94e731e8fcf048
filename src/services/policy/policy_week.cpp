#include "services/policy/policy_week.hpp"

#include <chrono>

#include "util/time.hpp"

namespace kestrune::services::policy {

std::optional<std::string> week_start_of(std::string_view rfc3339) {
    const auto instant = util::time::parse_rfc3339(rfc3339);
    if (!instant) return std::nullopt;
    const auto day = std::chrono::floor<std::chrono::days>(*instant);
    const std::chrono::weekday weekday{std::chrono::sys_days{day}};
    const auto monday = day - std::chrono::days{(weekday.c_encoding() + 6) % 7};
    return util::time::format_rfc3339_millis(std::chrono::sys_days{monday});
}

}  // namespace kestrune::services::policy
