// Handing memory the process freed back to the system.
//
// The C library's allocator keeps freed memory for later allocations and gives the system back
// only what lies at the top of its heaps. After a burst that allocated and freed a great deal in
// small pieces (thousands of connections, say), that memory would stay with the process for good;
// `return_free_memory` releases every whole free page of every heap. It takes a few milliseconds
// and the allocator's locks meanwhile when there is much to give back, microseconds when there is
// none: call it after such a burst or every few seconds, not per request.
//
// By default the allocator gives threads up to eight heaps per core, and a burst spread over many
// request threads leaves memory scattered across all of them (312 MB at the peak and 157 MB kept
// 30 s after 48 clients' large bodies, against 151 MB and 70 MB with two). `bound_heap_arenas`
// caps their number; each thread's own cache of small blocks keeps contention low.
#pragma once

#include <malloc.h>

namespace kestrune::platform {

// Any thread.
void return_free_memory();

// Before the first thread starts (arenas made earlier stay).
inline void bound_heap_arenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }

}  // namespace kestrune::platform
