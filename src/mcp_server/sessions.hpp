// The MCP sessions of the HTTP transport: each begins with an `initialize` and is named by the
// Mcp-Session-Id the server hands out, which later requests must carry. A session belongs to the
// bearer that opened it.
//
// What a session costs is bounded without one project's clients ending another's sessions: a
// bearer holds at most `per_bearer` sessions (its own least recently used one is dropped for a
// new one), and when the whole table is full, the bearer holding the most gives up its least
// recently used. A session unused for `idle` ends. A client whose session ended gets 404 and
// starts a new one with `initialize`, as the protocol has it. Times are the caller's, so that the
// table keeps no clock of its own. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrune::mcp_server {

// A project's agents open a few sessions each; a client that reconnects in a loop is held to this.
inline constexpr std::size_t kMaxSessionsPerBearer = 256;
// Far above what every project's agents together need; a session costs a few hundred bytes.
inline constexpr std::size_t kMaxSessions = 8192;
// A working day: an agent left open overnight starts a new session in the morning.
inline constexpr std::chrono::hours kSessionIdleLimit{12};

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
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::size_t per_bearer = kMaxSessionsPerBearer;
        std::size_t total = kMaxSessions;
        Clock::duration idle = kSessionIdleLimit;
    };

    SessionTable() : SessionTable(Limits{}) {}
    explicit SessionTable(Limits limits);

    // Stores a new session under a fresh random id; none when no random id could be made.
    std::shared_ptr<const Session> open(std::string bearer, ClientInfo client, std::string protocol_version,
                                        Clock::time_point now);
    // The session, its idle time starting again at `now`; none when unknown or idle too long.
    std::shared_ptr<const Session> find(std::string_view id, Clock::time_point now);
    // True when the session existed.
    bool close(std::string_view id);

private:
    using Recency = std::list<std::string>;  // session ids, most recently used first
    struct Slot {
        std::shared_ptr<const Session> session;
        Clock::time_point last_used;
        Recency::iterator everyone;    // in `recency_`
        Recency::iterator own;         // in the bearer's list
    };
    // Under `mutex_`.
    void drop_locked(const std::string& id);
    void expire_locked(Clock::time_point now);

    Limits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    Recency recency_;
    std::map<std::string, Recency, std::less<>> by_bearer_;
};

}  // namespace kestrune::mcp_server
