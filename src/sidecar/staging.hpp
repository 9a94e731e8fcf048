// Where the MCP server executable is found, and its copy into the "binaries" folder beside the
// program, where the launch looks for it.
//
// The executable is installed as "kestrune-mcp-server" next to the program; staging copies it to
// "binaries/kestrune-mcp-server" when that copy is missing, of another size or older, and only when
// the launch would run it (owned by this user, writable by nobody else: else the refusal is the
// error and the staged copy stays). The copy is made under a temporary name and renamed into
// place, so a copy that is running is never written over. Synchronous; the boot thread stages once
// before the first start.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::sidecar {

inline constexpr std::string_view kSidecarBaseName = "kestrune-mcp-server";
inline constexpr std::string_view kBinariesFolder = "binaries";

// True when it copied, false when there was nothing to copy (no executable beside the program, or
// the staged copy is current); the file-system error otherwise.
Result<bool> stage_sidecar_binary();
// The same for a program living in `program_dir`.
Result<bool> stage_sidecar_binary_in(const std::filesystem::path& program_dir);

// The folders the executable may live in: the program's own, and the shell's resource folder
// (none on Linux today). A folder that is not known is skipped.
struct SidecarSearchRoots {
    std::optional<std::filesystem::path> program_dir;
    std::optional<std::filesystem::path> resource_dir;
};

// The running program's roots.
SidecarSearchRoots sidecar_search_roots();

// Every place the executable may be, in the order they are tried: beside the program, in its
// binaries folder, the same two in the resource folder, then the binaries folder under each
// target triple's name.
std::vector<std::filesystem::path> sidecar_candidates(const SidecarSearchRoots& roots);

// The first candidate that exists (a file or a folder of that name), else every path tried.
std::expected<std::filesystem::path, std::vector<std::filesystem::path>> locate_sidecar_binary(
    const SidecarSearchRoots& roots);

}  // namespace kestrune::sidecar
