// The record of one connected room socket: one log record when the room is ready and one when the
// socket is given up, with how long it lived and whether frames were still arriving.
//
// The last-frame time belongs to the engine's thread (each engine reads its socket only there):
// every message and control frame read stamps it, and a new socket life clears it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sync::engine {

// Stamps the calling thread's last-frame time.
void stamp_frame_read();

class SocketLife {
public:
    explicit SocketLife(std::string project_id);
    ~SocketLife();  // "sync engine: socket closed"
    SocketLife(const SocketLife&) = delete;
    SocketLife& operator=(const SocketLife&) = delete;

    void note_connected(std::string_view project_id, std::int64_t last_seq, std::optional<std::int64_t> epoch);
    void note_closed(std::string_view project_id, std::uint16_t code, std::string_view reason);
    void note_error(std::string_view project_id, std::string_view error);

private:
    struct Closed {
        std::uint16_t code;
        std::string reason;
    };
    std::string project_id_;
    std::chrono::steady_clock::time_point started_at_;
    std::optional<Closed> closed_;
    std::optional<std::string> error_;
};

}  // namespace kestrune::sync::engine
