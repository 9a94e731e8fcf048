// Shared by the sync benchmarks that run a real engine against the fake room: the engine's
// environment, signed in with a fixed bearer and enrolled with fixed device keys (placeholder
// public halves, a signing key from one repeated byte), so that every run starts alike.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sync/engine/engine.hpp"
#include "sync/engine_registry.hpp"
#include "sync/seal/crypto.hpp"
#include "sync/seal/device_keys.hpp"

namespace kestrune::bench {

inline sync::engine::EngineEnvironment bench_engine_environment(const std::filesystem::path& data_dir,
                                                                const std::shared_ptr<sync::EngineRegistry>& registry,
                                                                char signing_seed_byte) {
    sync::engine::EngineEnvironment environment;
    environment.data_dir = data_dir;
    environment.bearer = [] { return std::optional<std::string>("bench-token"); };
    environment.registry = registry;
    environment.device_keys = [signing_seed_byte] {
        return Result<sync::seal::DeviceKeys>(sync::seal::DeviceKeys{
            std::string(43, 'S') + "=", std::string(43, 'K') + "=",
            sync::seal::SigningKey::from_seed(std::string(32, signing_seed_byte)).value()});
    };
    return environment;
}

}  // namespace kestrune::bench
