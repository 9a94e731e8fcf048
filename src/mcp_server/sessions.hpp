// The MCP sessions of the HTTP transport: each begins with an `initialize` and is named by the
// Mcp-Session-Id the server hands out, which later requests must carry. A session belongs to the
// bearer that opened it. The table holds at most `kMaxSessions`; past that the session used least
// recently is dropped (its client gets 404 and starts a new one, as the protocol has it).
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrune::mcp_server {

inline constexpr std::size_t kMaxSessions = 1024;

struct ClientInfo {
    std::string name;
    std::string version;
};

struct Session {
    std::string id;  // empty for the stdio transport's one session
    std::string bearer;
    ClientInfo client;
    std::string protocol_version;
};

class SessionTable {
public:
    explicit SessionTable(std::size_t capacity = kMaxSessions) : capacity_(capacity) {}

    // Stores a new session under a fresh random id; none when no random id could be made.
    std::shared_ptr<const Session> open(std::string bearer, ClientInfo client, std::string protocol_version);
    std::shared_ptr<const Session> find(std::string_view id);
    // True when the session existed.
    bool close(std::string_view id);
    std::size_t size();

private:
    struct Slot {
        std::shared_ptr<const Session> session;
        std::list<std::string>::iterator recency;
    };
    std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    std::list<std::string> recency_;  // most recently used first
};

}  // namespace kestrune::mcp_server
