// One shared project's sync engine: a thread of its own with its own database connections, running
// one session after another against the project's room until it is stopped or told that this
// client must be updated.
//
// Between sessions the reconnect policy (reconnect.hpp) decides the wait; a stop ends any wait at
// once and wins over a wake-up given at the same moment. When the engine ends on a requested stop
// it settles the stored status ("syncing"/"connected" become "offline") unless a newer engine of
// the project is registered, which it leaves the status to; after a terminal close the status the
// close wrote stays. A database that cannot be opened ends the engine at once, writing nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "sync/engine/enrolment.hpp"
#include "sync/engine/status.hpp"

namespace kestrune::sync {
class EngineHandle;
class EngineRegistry;
}  // namespace kestrune::sync

namespace kestrune::sync::engine {

inline constexpr std::chrono::seconds kConnectLimit{30};
inline constexpr std::string_view kConnectTimeoutVariable = "KESTRUNE_SYNC_CONNECT_TIMEOUT_MS";

// The signed-in user's current bearer, none when signed out; called on the engine's thread.
using BearerSource = std::function<std::optional<std::string>()>;

struct EngineConfig {
    std::string project_id;        // the local project id; the registry key
    std::string cloud_project_id;  // the room's id
    std::string gateway_url;
    std::string device_id;
    std::optional<std::uint32_t> protocol_v;  // none: the wire protocol's own
};

// What an engine takes from the program around it.
struct EngineEnvironment {
    std::filesystem::path data_dir;  // the folder of "kestrune.db" and "kestrune.version.db"
    BearerSource bearer;             // empty: always signed out
    SharedEmitter emitter;           // none: status changes are stored but not announced
    DeviceKeyLoader device_keys;     // empty: the device is not enrolled by this engine
    std::weak_ptr<EngineRegistry> registry;
    // Bound on resolve + TCP + TLS + upgrade; KESTRUNE_SYNC_CONNECT_TIMEOUT_MS shortens it in tests.
    std::chrono::milliseconds connect_timeout = kConnectLimit;
};

// Starts the engine's thread. Fails (kind I/O) only when the thread cannot be created.
Result<std::unique_ptr<EngineHandle>> launch_engine(EngineConfig config, EngineEnvironment environment);

// The connect bound from the setting, else 30 s.
std::chrono::milliseconds connect_timeout_setting();

}  // namespace kestrune::sync::engine
