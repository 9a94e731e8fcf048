/*
 * Initialises libgit2 once, making concurrent first callers wait until that has finished.
 */
#include "platform/libgit2_global.hpp"

#include <git2.h>

#include <mutex>

namespace kestrune::platform {

void keep_libgit2_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

}  // namespace kestrune::platform
