/*
 * Reads the kernel's link to the running executable; the error_code overload makes a failure a
 * returned IoError, not an exception.
 */
#include "platform/program_path.hpp"

#include <system_error>

namespace kestrune::platform {

Result<std::filesystem::path> current_exe() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(core::IoError::from_errno(error.value(), "cannot read the program's own path"));
    return path;
}

}  // namespace kestrune::platform
