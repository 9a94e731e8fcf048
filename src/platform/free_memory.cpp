#include "platform/free_memory.hpp"

#include <malloc.h>

namespace kestrune::platform {

void return_free_memory() {
    // glibc: 0 keeps no slack at the heaps' tops; free pages inside the heaps are released too.
    ::malloc_trim(0);
}

}  // namespace kestrune::platform
