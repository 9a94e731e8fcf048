// The manifest as the MCP server needs it: the local API's port and which project each MCP token
// opens. The server keeps no project state of its own; this is a cache of the file the program
// writes, read again whenever the file has been replaced, and also when a bearer is not found
// (a rotated token is in a newer file), at most once per `kForcedReadGap` so that a client
// repeating a wrong token cannot keep the server re-reading. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::mcp_server {

inline constexpr std::chrono::milliseconds kForcedReadGap{200};

class TokenBook {
public:
    // None: no manifest can be named, every bearer is unknown.
    explicit TokenBook(std::optional<std::filesystem::path> path);

    // The id of the project whose MCP token `token` is; none for an empty or unknown token.
    std::optional<std::string> project_for(std::string_view token);
    // The port of the program's local API on 127.0.0.1; none while no readable manifest names one.
    std::optional<std::uint16_t> api_port();
    // Whether the manifest was found when last looked for.
    bool manifest_found();
    // Where the manifest is looked for; none when no path could be named.
    const std::optional<std::filesystem::path>& manifest_path() const { return path_; }

private:
    struct Entry {
        std::string project_id;
        std::string token;
    };
    // The file's identity when last read: a rename over it changes the inode, a rewrite its time.
    struct Stamp {
        std::uintmax_t inode = 0;
        std::int64_t modified_ns = 0;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    void refresh_locked(bool forced);
    std::optional<std::string> find_locked(std::string_view token) const;

    std::optional<std::filesystem::path> path_;
    std::mutex mutex_;
    std::optional<Stamp> stamp_;  // none: no manifest was found
    std::chrono::steady_clock::time_point last_read_{};
    std::uint16_t api_port_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace kestrune::mcp_server
