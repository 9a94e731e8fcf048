// The log target of boot's later services, so a reader can follow boot's record of them in one
// place whichever step wrote it.
#pragma once

namespace kestrune::startup {

inline constexpr const char* kBootServicesTarget = "kestrune_lib::startup::boot_services";

}  // namespace kestrune::startup
