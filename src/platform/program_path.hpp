// Where the running program's own executable lives, for files installed beside it.
#pragma once

#include <filesystem>

#include "core/app_error.hpp"

namespace kestrune::platform {

// The absolute path of the running executable (/proc/self/exe); an I/O error when the system does
// not tell it.
Result<std::filesystem::path> current_exe();

}  // namespace kestrune::platform
