// The one record boot writes for a service whose subsystem is not in this build yet: DEBUG
// "service not built in this version; skipped" with the field `service` (and what else the step
// knows), target "kestrune_lib::startup::boot_services". The entry goes when the service lands.
#pragma once

#include "logging/log.hpp"

namespace kestrune::startup {

inline constexpr const char* kBootServicesTarget = "kestrune_lib::startup::boot_services";
inline constexpr const char* kServiceNotBuilt = "service not built in this version; skipped";

inline void log_service_not_built(const char* service) {
    logging::debug(kBootServicesTarget, kServiceNotBuilt, {{"service", service}});
}

}  // namespace kestrune::startup
