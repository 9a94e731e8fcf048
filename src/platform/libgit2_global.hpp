// libgit2's global state, set up once for the process and kept: its first init loads the TLS
// backend's trusted certificates (every one of the system's bundle decoded), and an init that
// follows the last shutdown does all of it again, so short scopes paired with shutdowns would
// pay it at every call.
#pragma once

namespace kestrune::platform {

// Initialises libgit2 on the first call; later calls cost a check. Never shut down.
void keep_libgit2_initialised();

}  // namespace kestrune::platform
