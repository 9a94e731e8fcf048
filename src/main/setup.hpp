// The setup step the shell runs once on the main thread while the application is built: state
// objects, the window `main`, the tray, and the boot thread (started last, not waited for).
#pragma once

#include <memory>

#include "core/app_error.hpp"
#include "shell/shell.hpp"

namespace kestrune::mainapp {

Result<void> setup_app(const std::shared_ptr<shell::Shell>& shell);

}  // namespace kestrune::mainapp
