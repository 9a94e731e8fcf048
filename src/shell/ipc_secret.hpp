// The per-user secret the page presents to the /ipc bridge, kept in ~/.kestrune/ipc.token (0600).
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace kestrune::shell {

inline constexpr const char* kIpcTokenFileName = "ipc.token";
inline constexpr const char* kIpcTokenDisplayPath = "~/.kestrune/ipc.token";

// The kept secret when the file holds a well-formed one, else a fresh random one; written back
// either way, so the file keeps its mode. A page opened before a restart keeps working.
Result<std::string> prepare_ipc_secret();

}  // namespace kestrune::shell
