// Building the one `AppState` of the process, and the two per-user folders it lives in.
//
// `assemble_app_state` runs once, on the boot thread, before any background service starts: it
// opens the main and version databases in <app data>/.kestrune (their failure ends the assembly
// with the opener's error unchanged), the registry and authentication databases in ~/.kestrune
// (their failure is logged and leaves the field empty), reads the gateway setting, loads or creates
// the local API token and draws a fresh UI capability. Logs use target "kestrune_lib::startup".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "app/app_state.hpp"

namespace kestrune::startup {

using SidecarLocator = std::function<std::optional<std::filesystem::path>()>;

struct AssembledState {
    std::shared_ptr<app::AppState> state;
};

Result<AssembledState> assemble_app_state(const std::filesystem::path& app_data_dir, SidecarLocator sidecar_locator,
                                          std::uint16_t mcp_port);

// ~/.kestrune, created (0700) when missing. `Io` "could not determine home directory" without a
// profile folder; the creation error otherwise.
Result<std::filesystem::path> home_data_dir();

// <roaming application data>/<identifier>; nothing is created.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

inline constexpr const char* kMainDbFileName = "kestrune.db";
inline constexpr const char* kVersionDbFileName = "kestrune.version.db";
inline constexpr const char* kRegistryDbFileName = "registry.db";
inline constexpr const char* kAuthDbFileName = "auth.db";
inline constexpr const char* kDataFolderName = ".kestrune";

}  // namespace kestrune::startup
