// Reading the room's frames off the session's socket, and sending this device's frames on it.
// A read ends with a message, the socket's end (its close code and reason), the engine's stop or
// wake-up, the deadline, or a failure; binary frames are passed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/engine/client_frames.hpp"
#include "sync/engine/session.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/wire/server_msg.hpp"

namespace kestrune::net {
class WebSocketClient;
}

namespace kestrune::sync::engine {

struct FrameWait {
    enum class Kind { Message, Closed, Stopped, Woken, TimedOut, Failed } kind;
    std::optional<wire::ServerMsg> message;
    std::uint16_t code = 0;
    std::string text;  // the close reason, or the failure
};

FrameWait next_server_frame(SessionContext& session, net::WebSocketClient& socket,
                            std::chrono::steady_clock::time_point deadline);

// `what` heads the failure's text ("sync live: send", ...).
Result<void> send_client_frame(net::WebSocketClient& socket, const ClientMsg& message, std::string_view what);

// The bounded gateway call the engine's REST fetches use with this bearer.
keyring::GatewayCall engine_gateway_call(SessionContext& session, const std::string& bearer);

}  // namespace kestrune::sync::engine
