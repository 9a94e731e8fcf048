// One session of an engine: mark the project syncing (when it was revoked, or offline after a
// back-off, only once the room lets it in), take the bearer, enrol the device when
// needed, connect to the room (bounded), say hello and wait for the room's "ready", then stay live
// (status "connected", a ping every 30 s, a fresh bearer every 50 s, capability changes) until the
// socket ends. Every way it ends is one `EngineDecision`; a session never fails.
//
// Outside input never changes where the bearer goes: it is sent only over wss, or ws to loopback.
#pragma once

#include <string>

#include "sync/engine/engine.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/signals.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

inline constexpr std::chrono::seconds kPingPeriod{30};
inline constexpr std::chrono::seconds kRefreshPeriod{50};

struct SessionContext {
    const EngineConfig& config;
    const EngineEnvironment& environment;
    std::string& project_id;  // the engine's current project id
    db::Connection& db;       // the engine's own main connection
    db::Connection* version_db;  // the engine's own version connection; none: no history written
    EngineSignals& signals;
    ReconnectState& reconnect;
};

EngineDecision run_session(SessionContext& session);

}  // namespace kestrune::sync::engine
