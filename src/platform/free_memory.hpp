// Handing memory the process freed back to the system.
//
// The C library's allocator keeps freed memory for later allocations and gives the system back
// only what lies at the top of its heaps. After a burst that allocated and freed a great deal in
// small pieces (thousands of connections, say), that memory would stay with the process for good;
// `return_free_memory` releases every whole free page of every heap. It takes a few milliseconds
// and the allocator's locks meanwhile: call it once after such a burst, not routinely.
#pragma once

namespace kestrune::platform {

// Any thread.
void return_free_memory();

}  // namespace kestrune::platform
