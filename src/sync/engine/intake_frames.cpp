/*
 * Turns socket events into one answer for the session's loop, and sends client frames as JSON
 * text. The read goes round again on events that mean nothing to the caller and returns at the
 * first that does. A stop is looked for before each read and after an interruption, and the
 * gateway call carries the same session's stop token.
 */
#include "sync/engine/intake_frames.hpp"

#include <fmt/format.h>

#include "net/websocket_client.hpp"
#include "sync/engine/enrolment.hpp"
#include "sync/keyring/org_keys.hpp"

namespace kestrune::sync::engine {

// The deadline is a fixed point in time, so reading again after a binary frame or an interruption
// does not lengthen the wait.
FrameWait next_server_frame(SessionContext& s, net::WebSocketClient& socket, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        if (s.signals.stop_requested()) return {FrameWait::Kind::Stopped, {}, 0, {}};
        auto event = socket.read(deadline);
        switch (event.kind) {
            case net::WebSocketEvent::Kind::Text: {
                auto parsed = wire::read_server_msg(event.data);
                if (!parsed) {
                    return {FrameWait::Kind::Failed, {}, 0, "serialization error: " + parsed.error().message};
                }
                return {FrameWait::Kind::Message, std::move(*parsed), 0, {}};
            }
            case net::WebSocketEvent::Kind::Binary: continue;
            case net::WebSocketEvent::Kind::Closed: return {FrameWait::Kind::Closed, {}, event.code, event.reason};
            case net::WebSocketEvent::Kind::Error:
                return {FrameWait::Kind::Failed, {}, 0, "sync session: websocket error: " + event.data};
            case net::WebSocketEvent::Kind::TimedOut: return {FrameWait::Kind::TimedOut, {}, 0, {}};
            case net::WebSocketEvent::Kind::Interrupted:
                // Stop comes before wake: with both pending the caller gets Stopped and the
                // wake-up is not taken. With neither, the read resumes.
                if (s.signals.stop_requested()) return {FrameWait::Kind::Stopped, {}, 0, {}};
                if (s.signals.take_wake()) return {FrameWait::Kind::Woken, {}, 0, {}};
                continue;
        }
    }
}

Result<void> send_client_frame(net::WebSocketClient& socket, const ClientMsg& message, std::string_view what) {
    if (auto sent = socket.send_text(client_frame_to_json(message)); !sent) {
        return fail(AppError::other(fmt::format("{}: {}", what, sent.error().payload_text())));
    }
    return {};
}

keyring::GatewayCall engine_gateway_call(SessionContext& s, const std::string& bearer) {
    return keyring::GatewayCall{s.config.gateway_url, bearer, {},
                                std::chrono::duration_cast<std::chrono::milliseconds>(kRestCallLimit), s.signals.stop_token()};
}

}  // namespace kestrune::sync::engine
