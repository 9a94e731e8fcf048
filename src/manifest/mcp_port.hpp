// The MCP server's loopback HTTP port: reuse the port saved in ~/.kestrune/mcp-http-port while it
// is still free, otherwise take a fresh one from the operating system and save it.
//
// Agents' configurations point at this port, so it should stay the same from run to run. Nothing
// here holds the MCP port open: the MCP server binds it later. Blocking socket and file calls; no
// lock; any thread. Unrelated to the local API's port, which the manifest publishes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::manifest {

inline constexpr std::string_view kMcpPortLogTarget = "kestrune_lib::mcp_port";
inline constexpr std::uint16_t kLowestSavedMcpPort = 1024;

struct McpPortChoice {
    std::uint16_t port = 0;  // 0: no HTTP port, the MCP server falls back to stdio
    bool changed = true;     // false only when the saved port is reused unchanged
    bool operator==(const McpPortChoice&) const = default;
};

// Never fails: a reused port, a fresh port (saved when possible), or 0 after an ERROR line. Never
// `avoid` (the MCP server's health port, which the server must also listen on): a saved port equal
// to it counts as taken.
McpPortChoice pick_mcp_port(std::uint16_t avoid = 0);

// ~/.kestrune/mcp-http-port; none when the home folder is unknown. No environment override.
std::optional<std::filesystem::path> mcp_port_path();

// The saved port a file's text names: after white space is trimmed at both ends, an optional "+"
// and decimal digits with a value from 1024 to 65535. Anything else (text that is not UTF-8
// included) names none.
std::optional<std::uint16_t> parse_saved_mcp_port(std::string_view text);

// The saved port when it can still be bound on 127.0.0.1 (file untouched, changed false); else a
// fresh port, saved, with changed true; neither is `avoid`. Errors: the fresh port's bind or its save.
std::expected<McpPortChoice, core::IoError> probe_saved_mcp_port(const std::filesystem::path& path,
                                                                 std::uint16_t avoid = 0);

// Writes the bare digits (no newline) as a 0600 file, creating the 0700 folder chain first.
Result<void> save_mcp_port(const std::filesystem::path& path, std::uint16_t port);

// A fresh, unsaved loopback port other than `avoid`, or 0 after logging ERROR with the failure and
// `earlier`'s text.
std::uint16_t allocate_loopback_port(const std::optional<core::IoError>& earlier, std::uint16_t avoid = 0);

// A loopback port kept bound, never listening, for as long as the object lives: the system hands
// it to no other socket that asks for a free port, while a listener that reuses addresses (as the
// MCP server's do) can still bind it. Closed with the object.
class LoopbackPortHold {
public:
    LoopbackPortHold(LoopbackPortHold&& other) noexcept;
    LoopbackPortHold& operator=(LoopbackPortHold&&) = delete;
    LoopbackPortHold(const LoopbackPortHold&) = delete;
    LoopbackPortHold& operator=(const LoopbackPortHold&) = delete;
    ~LoopbackPortHold();

    std::uint16_t port() const { return port_; }

private:
    LoopbackPortHold() = default;
    friend std::expected<LoopbackPortHold, core::IoError> hold_loopback_port(std::uint16_t port);

    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Binds 127.0.0.1:`port` (0: any) and keeps it bound; the hold, or the bind's error.
std::expected<LoopbackPortHold, core::IoError> hold_loopback_port(std::uint16_t port);

// A port the system picks, held, and never `avoid` (0: any): a pick that gave `avoid` (free at that
// moment: its listener had not started yet) is kept bound while the system picks again, so the
// second pick cannot give it. The hold, or the bind's error.
std::expected<LoopbackPortHold, core::IoError> hold_loopback_port_other_than(std::uint16_t avoid);

// Binds 127.0.0.1:`port` (0: any) and closes again at once; the bound port, or the bind's error.
std::expected<std::uint16_t, core::IoError> bind_loopback_once(std::uint16_t port);

}  // namespace kestrune::manifest
