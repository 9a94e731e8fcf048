// The updater's boot step: reports an update the previous run could not install, clears what
// earlier installs left beside the installation, and starts the update check scheduler, unless
// this build names no release server (then it logs once that updates are off).
#pragma once

#include "startup/boot_services.hpp"

namespace kestrune::startup {

BootResult<void> updater_scheduler_step(BootContext& context);

}  // namespace kestrune::startup
