// How a lost room becomes the engine's next step: the room's close codes and the connect failures,
// each turned into a decision, the status the project shows, and one log record.
//
// Close codes: 4001 refresh and reconnect (at once while fewer than 2 came in a row), 4002 update
// required (the engine ends), 4003 access revoked (wait 300 s), 4004 reconnect (at once while
// fewer than 3 in a row); any other code backs off. A connect refused as not enrolled forgets the
// device and reconnects at once the first time of a run, then backs off; 404 reads as revoked.
// Neither operation fails: a status that cannot be written leaves the decision as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/engine/reconnect.hpp"
#include "sync/engine/status.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

inline constexpr std::uint16_t kCloseRefresh = 4001;
inline constexpr std::uint16_t kCloseUpdateRequired = 4002;
inline constexpr std::uint16_t kCloseRevoked = 4003;
inline constexpr std::uint16_t kCloseReconnect = 4004;

// Why a connect gave no socket.
struct ConnectError {
    enum class Kind : std::uint8_t { Refused, DeviceNotEnrolled, Failed };
    Kind kind = Kind::Failed;
    std::uint16_t status = 0;  // Refused
    std::string text;          // Failed

    static ConnectError refused(std::uint16_t status) { return {Kind::Refused, status, {}}; }
    static ConnectError not_enrolled() { return {Kind::DeviceNotEnrolled, 403, {}}; }
    static ConnectError failed(std::string text) { return {Kind::Failed, 0, std::move(text)}; }
    // "handshake refused with HTTP 404", "handshake refused with HTTP 403 DEVICE_NOT_ENROLLED", or the text.
    std::string display() const;
};

// A 403 answer: only a string `error.code` other than "DEVICE_NOT_ENROLLED" is a plain refusal;
// anything else (no body, not JSON, no such member) asks for a new enrolment.
ConnectError classify_forbidden_handshake(const std::optional<std::string>& body);

// "RefreshAndReconnect", "StopUpdateRequired", "StopRevoked", "ReconnectNow" or "Backoff".
std::string_view close_action_name(std::uint16_t code);

EngineDecision close_outcome(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id,
                             std::uint16_t code, std::string_view reason, std::uint32_t& refresh_streak,
                             std::uint32_t& reconnect_streak);

EngineDecision connect_failure_outcome(db::Connection& connection, const EventEmitter* emitter,
                                       std::string_view project_id, std::string_view device_id,
                                       const ConnectError& error, std::uint32_t& not_enrolled_streak);

// A session that failed on its own side of the room: its setup (this device's keys, its
// enrolment, the organisation's key ring or device list, which the gateway may answer with an
// error), a read of its own tables, the bootstrap or the live loop. What it took stays and the
// next session asks the room from the stored position; the status says offline and the engine
// backs off.
EngineDecision session_failure_outcome(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id);

}  // namespace kestrune::sync::engine
